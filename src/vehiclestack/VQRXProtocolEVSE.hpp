/*
 * Holds the station side of a charging session and lets a host steer the responses. The host
 * writes values with the SetParameter overloads and reads the request at hand with GetParameter,
 * both by QRXMsgParameter id, so one id can write a station limit and read the vehicle's limit. A
 * builder such as GenerateAuthorizationRes works out a code and takes the rest from this stored
 * state, so values must be set before the response is built. For contract checks, VerifySignature
 * fills the verify fields and the two free callbacks read them while the signature is being
 * checked.
 */
#pragma once
// The EVSE protocol object: the supportedAppProtocol handshake, the DIN 70121 / ISO 15118-2:2010
// and ISO 15118-2:2013 state machines, the numbered parameters through which the host reads
// requests and fills responses, response generation, the service list, schedules, tariffs and
// the contract authentication of Plug & Charge. Split by concern over VQRXProtocolEVSE*.cpp.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exi/ExiCodec.hpp"
#include "vehiclestack/VCryptoModule.hpp"
#include "vehiclestack/VQRXProtocol.hpp"
#include "vehiclestack/XmlSecurity.hpp"

// Signature check callbacks: the signed element by its Id, and the contract public key.
uint8_t VQRXProtocolEVSE_Dereference(void* self, const void*& element, uint16_t& elementId,
                                     uint16_t& schemaSelector, const char* uri, uint16_t uriLength);
// Hands out a pointer into the stored contract key, not a copy, so the key must not change while a
// check runs. Returns 1 when no key is held, and ignores kind.
uint8_t VQRXProtocolEVSE_PublicKey(void* self, const uint8_t*& key, uint16_t& keyLength,
                                   uint8_t kind);

// The methods also use env, dcMode and sessionVersion, which are inherited and not declared here.
// dcMode decides what some setters and getters return, and sessionVersion decides the power range
// that AddPMaxSchedule accepts.
class VQRXProtocolEVSE : public VQRXProtocol {
  public:
    // The host reaches the boolean flags through the member pointers of statusFlag in the
    // parameter code. A new flag that the host is to set needs a case there as well as a member
    // here.
    struct EVSEStatus {
        bool AuxStatusFlag1 = false;
        bool AuxStatusFlag2 = false;
        bool PowerSwitchClosed = false;
        bool RCD = false;
        // An integer, although the numeric setter stores just 0 or 1: a host value of 7 is kept as
        // 1.
        int32_t AuxStatusFlag3 = 0;
        bool AuxStatusFlag4 = false;
        int32_t statusCode = 0;  // DC EVSE status code
        // Set from text as 0 to 3 while a DIN request is held and 0 to 4 for an ISO one, whose
        // name table has one entry more.
        int32_t isolationLevel = 0;
        // 0 none, 1 stop charging, 2 renegotiation, in the order of the text table that the setter
        // searches.
        int32_t notification = 0;
        int32_t notificationMaxDelay = 0;
        bool RenegotiationRequested = false;
        bool AuxStatusFlag5 = false;
        bool AuxStatusFlag6 = true;
        bool AuxStatusFlag7 = false;
        // Being defaulted, the comparison covers each member in turn, so a member added later
        // takes part without further code.
        bool operator==(const EVSEStatus&) const = default;
    };

    // One service of the list: value types 0 bool, 1 int, 2 short, 3 byte, 4 physical, 5 string.
    struct Parameter {
        std::string name;  // empty: the slot is free
        int32_t type = 0;
        // The members share the same bytes, so type must be looked at before a member is read. The
        // text member has room for 63 characters and the terminating zero.
        union Value {
            bool b;
            int32_t i;
            int16_t s;
            int8_t c;
            double d;
            char text[64];
        } value{};
    };
    struct ParameterSet {
        uint16_t id = 0;
        bool enabled = false;
        std::vector<Parameter> parameters;
    };
    struct Service {
        std::string name;
        std::string scope;
        uint16_t id = 0;
        uint16_t category = 0;
        std::vector<ParameterSet> parameterSets;
        bool freeService = false;
        bool offered = false;
    };
    // One step of a power schedule, beginning at start. The entries of a tuple stay sorted by
    // start because AddPMaxSchedule inserts each one at its place.
    struct PMaxScheduleEntry {
        uint32_t start = 0;
        // -1 means that no duration is given. AddPMaxSchedule turns any negative duration into -1,
        // so a single test is enough for readers.
        int32_t duration = -1;
        double pMax = 0;
    };
    // The host can store a value and still mark it as not present. Readers must test present,
    // since a value of 0 may well be meant.
    struct Limit {
        double value = 0;
        bool present = false;
    };

    // Builds the EVSE protocol object and initialises its configuration.
    static std::unique_ptr<VQRXProtocolEVSE> Create(VV2GEnvironment* entity, VEnvironment* env,
                                                    EvseIdType ids);

    VQRXProtocolEVSE(VV2GEnvironment* entity, VEnvironment* env, EvseIdType ids);
    ~VQRXProtocolEVSE() override;

    // The argument has no effect. Init and LoadConfig both end in CreateDefaultConfig, so a call
    // to either one sets up the defaults.
    void Init(bool) { CreateDefaultConfig(); }
    void AfterInit() {}
    void LoadConfig() { CreateDefaultConfig(); }
    void CreateDefaultConfig();

    // IProtocolParameterClient
    bool SetParameter(QRXMsgParameter id, int32_t value, bool present) override {
        // The five numeric overloads all pass through one template, so an id is handled by the
        // same code whichever type the host uses. They differ only in how the number is converted.
        return SetParameterGeneric(id, value, present);
    }
    bool GetParameter(int32_t* out, QRXMsgParameter id, int32_t index) override {
        return GetParameterGeneric(out, id, index);
    }
    bool SetParameter(QRXMsgParameter id, uint32_t value, bool present) override {
        return SetParameterGeneric(id, value, present);
    }
    bool GetParameter(uint32_t* out, QRXMsgParameter id, int32_t index) override {
        return GetParameterGeneric(out, id, index);
    }
    bool SetParameter(QRXMsgParameter id, int64_t value, bool present) override {
        return SetParameterGeneric(id, value, present);
    }
    bool GetParameter(int64_t* out, QRXMsgParameter id, int32_t index) override {
        return GetParameterGeneric(out, id, index);
    }
    bool SetParameter(QRXMsgParameter id, uint64_t value, bool present) override {
        return SetParameterGeneric(id, value, present);
    }
    bool GetParameter(uint64_t* out, QRXMsgParameter id, int32_t index) override {
        return GetParameterGeneric(out, id, index);
    }
    bool SetParameter(QRXMsgParameter id, double value, bool present) override {
        return SetParameterGeneric(id, value, present);
    }
    bool GetParameter(double* out, QRXMsgParameter id, int32_t index) override {
        return GetParameterGeneric(out, id, index);
    }
    // Served by its own switch and not by the template. The present argument has no effect on
    // texts.
    bool SetParameter(QRXMsgParameter id, const char* text, bool present) override;
    // No buffer size is passed, so the caller must provide room for the longest text of the id
    // plus a terminating zero.
    bool GetParameter(char* buffer, QRXMsgParameter id, int32_t index) override;

    // include matters only for the ids that LimitOf knows; the other ids ignore it. The body is in
    // a .cpp file, which has to instantiate each type used above.
    template <typename T>
    bool SetParameterGeneric(QRXMsgParameter id, T value, bool include);
    // Returns false when the request at hand does not carry the value. Only the first entry, or
    // the one chosen by index, is read from a list.
    template <typename T>
    bool GetParameterGeneric(T* out, QRXMsgParameter id, int32_t index);

    int OnQRXMessage(QRXExiElement& rx) override;
    void DelayNextMessage() override { delayNext = true; }
    bool TriggerDelayedMessage() override;
    void CertificateChainValidationResult(bool valid);
    // Takes an EXI encoded signature fragment and keeps the decoded form for a later response. No
    // message is changed by this call.
    bool AddSignatureToMessage(const uint8_t* exi, uint16_t length);
    // The session id is accepted but not compared with the running session. False means that the
    // power is out of range, or that the limit of tuples or of entries per tuple is reached.
    bool AddPMaxSchedule(uint64_t sessionId, uint8_t tupleId, uint32_t start, int32_t duration,
                         double pMax);
    // Keeps the pointer and copies nothing, so the tariff must stay valid for as long as the
    // object can use it.
    bool AddSalesTariff(uint64_t sessionId, uint8_t tupleId, Exi_ISO_SalesTariffType* tariff);
    bool SetSchemaToChoose(const char* ns, uint32_t major, uint32_t minor);
    void SetProtocolVersion(V2GVersion version) override;
    int QueryChargingMode() override;
    // Replaces both flags at once. To change one of them, pass the current value of the other
    // again.
    void SetSupportedPaymentOptions(bool externalPayment, bool contract) {
        paymentExternal = externalPayment;
        paymentContract = contract;
    }
    void FinalizeProtocol(bool indicate, bool resetSlac) override;
    // Sends the built response; one that does not go out ends the protocol, told to the host.
    bool SendResponse();
    void OnTimeoutEvent();
    // 0 OK, 1 minor deviation, 2 not supported.
    int IsVersionSupported(V2GVersion v) const;

    // Service list.
    void WriteDefaultServiceList(std::vector<Service>& list) const;
    void ResetServiceList(std::vector<Service>& list) const;
    bool EnablePredefinedVAS(bool offered, bool freeService, uint8_t serviceId);
    bool EnablePredefinedParamSet(bool enabled, uint8_t serviceId, uint8_t parameterSetId);
    Service* GetServiceListService(uint16_t serviceId, bool allocate);
    bool SetServiceListService(uint16_t serviceId, bool offered, bool freeService,
                               const std::string& name, const std::string& scope);
    ParameterSet* GetServiceListParamSet(uint16_t serviceId, uint16_t parameterSetId,
                                         bool allocate);
    bool SetServiceListParameterSet(uint16_t serviceId, uint16_t parameterSetId, bool enabled);
    bool ClearServiceListParameterSetParameters(uint16_t serviceId, uint16_t parameterSetId);
    Parameter* GetServiceListParamSetParam(uint16_t serviceId, uint16_t parameterSetId,
                                           const std::string& name);
    Parameter* GetServiceListParamSetFirstFreeParam(uint16_t serviceId, uint16_t parameterSetId);
    bool SetServiceListParameterSetParameter(uint16_t serviceId, uint16_t parameterSetId,
                                             const std::string& name, bool set,
                                             const std::string& type, double value,
                                             const char* text);
    const std::vector<Service>& GetServiceList() const { return serviceList; }

    // Physical values: value x 10^multiplier.
    static void WriteFloatValue(Exi_DIN_PhysicalValueType* pv, double x, int unit);
    static void WriteFloatValue(Exi_ISO_PhysicalValueType* pv, double x, int unit);
    // DIN EVSE ids as hexBinary: digits and A-F (either case) as their nibble, '*' as 0xA, an
    // odd last character padded with 0xF. False for anything else or more than `capacity` bytes.
    static bool PackDinEvseId(const std::string& id, uint8_t* out, uint16_t capacity,
                              uint16_t& length);

    // Inspection for tests and the host.
    const EVSEStatus& GetEVSEStatus() const { return status; }
    // -1 means that the host has set no override and the builder's own code is used.
    int32_t GetResponseCodeOverride() const { return responseCode; }
    int32_t GetEVSEProcessing() const { return evseProcessing; }
    uint64_t GetMeterReading() const { return meterReading; }
    // A reference to the live map, which changes with the next accepted AddPMaxSchedule. Copy it
    // to compare two states.
    const std::map<uint8_t, std::vector<PMaxScheduleEntry>>& GetPMaxSchedules() const {
        return pmaxSchedules;
    }
    uint16_t GetMaxEntriesSAScheduleTuple() const { return maxEntriesSAScheduleTuple; }
    int32_t GetCertificateValidationState() const { return certValidationState; }
    bool GetDcMode() const { return dcMode; }
    const Limit& GetEnergyToBeDelivered() const { return energyToBeDelivered; }
    const Limit& GetMaxPower() const { return maxPower; }

  private:
    // The signature check works with plain functions and a void pointer, so the two callbacks
    // cannot be members. They need friendship to reach the key and the verify fields.
    friend uint8_t VQRXProtocolEVSE_Dereference(void*, const void*&, uint16_t&, uint16_t&,
                                                const char*, uint16_t);
    friend uint8_t VQRXProtocolEVSE_PublicKey(void*, const uint8_t*&, uint16_t&, uint8_t);

    // Processing.
    void ResetSession();
    int OnV2GHandshake();
    int RunStateMachine_DIN_ISO();
    int RunStateMachine_ISO_FDIS();
    int CheckSessionId(uint64_t received, QRXMessageDef request);
    int SequenceError(uint16_t elementId, bool unknownState, bool iso);
    int GenerateMessage(QRXMessageDef def, bool indicate);
    void IndicateMessage() const;
    void CertificateChainStep();
    bool ReceiptMatches() const;

    // Generation: Generate_DIN and Generate_ISO build the response to the current request in
    // the scratch area (sent by the caller): 0 built, 3 built with a failure code, 4 none.
    int Generate_DIN(QRXMessageDef def);
    int Generate_ISO(QRXMessageDef def);
    template <typename Message>
    int GenerateResponse(QRXMessageDef def);
    int SetOnlyResponse(QRXMessageDef def, const Exi_DIN_V2G_Message& in, Exi_DIN_V2G_Message& out);
    int SetOnlyResponse(QRXMessageDef def, const Exi_ISO_V2G_Message& in, Exi_ISO_V2G_Message& out);
    int UnknownMessage() const;
    template <typename Message>
    Message& StartResponse();
    template <typename Body, typename Res>
    int Answer(Body& body, Res& res, uint16_t elementId, int32_t fallback);
    template <typename Body, typename Res>
    int RefuseDcOnly(Body& body, Res& res, uint16_t elementId);
    template <typename Set, typename Choice>
    void WriteEVSEStatusChoice(Choice& s) const;
    // One builder per response; the templates serve both message sets.
    template <typename Message>
    int SessionSetupRes(const Message& in, Message& out);
    int32_t WriteSessionSetup(Exi_DIN_SessionSetupResType& res, int32_t fallback) const;
    int32_t WriteSessionSetup(Exi_ISO_SessionSetupResType& res, int32_t fallback) const;
    template <typename Body>
    int ServiceDetailRes(const Body& req, Body& body);
    template <typename Set, typename List>
    int32_t PaymentSelectionCode(const List& selected, bool optionOffered) const;
    template <typename Body>
    int CableCheckRes(Body& body);
    template <typename Body, typename Res>
    int PresentVoltageRes(Body& body, Res& res, uint16_t elementId);
    template <typename Body>
    int CurrentDemandRes(Body& body);
    void WriteIsoCurrentDemand(Exi_ISO_CurrentDemandResType& res) const;
    template <typename Body, typename Res>
    int RefusePowerDelivery(Body& body, Res& res);
    int ServiceDiscoveryRes(Exi_DIN_BodyElementGroup& body);
    int PaymentSelectionRes(const Exi_DIN_BodyElementGroup& req, Exi_DIN_BodyElementGroup& body);
    int ContractAuthenticationRes(Exi_DIN_BodyElementGroup& body);
    int ChargeParameterDiscoveryRes(const Exi_DIN_BodyElementGroup& req,
                                    Exi_DIN_BodyElementGroup& body);
    int PowerDeliveryRes(const Exi_DIN_BodyElementGroup& req, Exi_DIN_BodyElementGroup& body);
    void WriteChargeService(Exi_ISO_ChargeServiceType& cs) const;
    void WriteServiceList(Exi_ISO_ServiceListType& list) const;
    int ServiceDiscoveryRes(Exi_ISO_BodyElementGroup& body);
    int PaymentSelectionRes(const Exi_ISO_BodyElementGroup& req, Exi_ISO_BodyElementGroup& body);
    int PaymentDetailsRes(Exi_ISO_BodyElementGroup& body);
    void ReadEvChargeRequest(const Exi_ISO_ChargeParameterDiscoveryReqType& r);
    int ChargeParameterDiscoveryRes(const Exi_ISO_BodyElementGroup& req,
                                    Exi_ISO_BodyElementGroup& body);
    int PowerDeliveryRes(const Exi_ISO_BodyElementGroup& req, Exi_ISO_BodyElementGroup& body);
    int MeteringReceiptRes(const Exi_ISO_V2G_Message& in, Exi_ISO_BodyElementGroup& body);
    int ReadChargingMode();
    // The host's code takes the place of the computed one: with responseCode 5 a fallback of 0
    // goes out as 5, with -1 it stays 0.
    int32_t Code(int32_t fallback) const { return responseCode != -1 ? responseCode : fallback; }
    // In the DIN and ISO code tables the positions 0 to 3 are OK names and those from 4 up are
    // FAILED names. So 3 gives 0 (built) and 11 gives 3 (built with a failure code).
    static int Result(int32_t code) { return code >= 4 ? 3 : 0; }
    uint64_t NewRandomSessionId();
    void ErrorMessageAt(uint8_t level, const char* text) const;
    bool SessionSetupRule(uint64_t received, int32_t& code);
    void WriteDCEVSEStatus(Exi_DIN_DC_EVSEStatusType& s) const;
    void WriteDCEVSEStatus(Exi_ISO_DC_EVSEStatusType& s) const;
    void WriteACEVSEStatus(Exi_DIN_AC_EVSEStatusType& s) const;
    void WriteACEVSEStatus(Exi_ISO_AC_EVSEStatusType& s) const;
    void WriteDcChargeParameter(Exi_DIN_DC_EVSEChargeParameterType& p) const;
    void WriteDcChargeParameter(Exi_ISO_DC_EVSEChargeParameterType& p) const;
    void WriteAcChargeParameter(Exi_ISO_AC_EVSEChargeParameterType& p) const;
    bool WriteISOMeterInfo(Exi_ISO_MeterInfoType& m) const;
    const Service* FindOfferedService(uint16_t id) const;
    template <typename Sets>
    void WriteParameterSets(const Service& service, Sets& sets) const;
    void WriteSAScheduleList(Exi_DIN_SAScheduleListType& list) const;
    void WriteSAScheduleList(Exi_ISO_SAScheduleListType& list) const;
    int GenerateAuthorizationRes(Exi_ISO_AuthorizationResType& res);
    bool VerifyAuthorization(const Exi_ISO_V2G_Message& message);
    bool VerifySignature(const Exi_XMLSIG_SignatureType& signature, const void* body,
                         uint16_t bodyElementId, const char* id, uint16_t idLength);

    // Null for an id that is not a limit, which tells the numeric setter to try the other kinds of
    // parameter.
    Limit* LimitOf(QRXMsgParameter id);
    // Text parameters of the host.
    bool SetEnergyTransferModeText(const char* text);
    bool SetResponseCodeText(const char* text);

    // Request access.
    const Exi_DIN_V2G_Message* RxDin() const;
    const Exi_ISO_V2G_Message* RxIso() const;
    const Exi_SAP_supportedAppProtocolReq* RxHandshake() const;
    uint16_t RxBodyId() const;
    template <typename T>
    T* NewTx(uint16_t rootId);

    // Response fields.
    uint64_t meterReading = 0;
    // Holds a position in the name table of the message set that was current when the host set it.
    // From 20 up the same number means different things in DIN and ISO.
    int32_t responseCode = -1;
    uint16_t selectedTuple = 255;
    EVSEStatus status;
    int32_t schemaToChoose = 4;
    std::string meterId = "QrxMeter";
    std::string dinEvseId;
    std::string isoEvseId;
    Limit maxPower, maxVoltage, minVoltage, maxCurrent, minCurrent, peakCurrentRipple,
        currentRegulationTolerance, energyToBeDelivered;
    double presentVoltage = 0;
    double presentCurrent = 0;
    std::string serviceScope;  // of the charge service
    std::string serviceName = "AC_DC_Charging";
    uint16_t chargeServiceId = 1;
    uint16_t chargeServiceCategory = 0;
    bool freeService = false;
    // Indexed like the table of settable transfer names. The text setter turns on only 2, 3 and 4,
    // and "delete" clears all five.
    bool allowedModes[5] = {};
    bool paymentExternal = true;
    bool paymentContract = false;
    // 0 finished, 1 ongoing, and 2 only when set while an ISO request is held.
    // GenerateAuthorizationRes writes it too, so it need not be the value the host set last.
    int32_t evseProcessing = 0;
    bool receiptRequired = false;
    // Compared when an entry is added. A lower value set later does not shorten schedules that are
    // already stored.
    uint16_t maxEntriesSAScheduleTuple = 12;
    uint32_t departureTime = 0;
    std::vector<Service> serviceList;
    // Keyed by tuple id and therefore walked in ascending id order. AddPMaxSchedule creates no
    // more than three tuples.
    std::map<uint8_t, std::vector<PMaxScheduleEntry>> pmaxSchedules;
    std::map<uint8_t, Exi_ISO_SalesTariffType*> salesTariffs;

    // Session flow.
    bool delayNext = false;
    QRXMessageDef delayedMessage = QRX_NoMessage;
    // For a contract payment GenerateAuthorizationRes answers ongoing at 1, checks the signature
    // at 2 and reports a signature error at 0.
    int32_t certValidationState = 0;
    std::vector<V2GVersion> supportedVersions;
    bool contractPayment = false;

    // Plug & Charge.
    std::unique_ptr<VCryptoModule> crypto;
    XmlSecurity_SigValWorkspaceType sigWorkspace{};
    // Empty while no contract key is known, and then every signature check fails before it starts.
    VCryptoModule::Block contractPublicKey;
    uint8_t genChallenge[16] = {};
    // 0 means that there is no challenge to compare with, so no received challenge counts as
    // equal.
    uint16_t genChallengeLength = 0;
    // A copy of the whole message, because the check needs the signature from the header together
    // with the body it covers.
    std::unique_ptr<Exi_ISO_V2G_Message> authCopy;  // the buffered signed AuthorizationReq
    // AddSignatureToMessage lowers this first and raises it only after storedSignature has been
    // filled.
    bool signNextResponse = false;
    std::unique_ptr<Exi_XMLSIG_SignatureType> storedSignature;
    // What the signature check dereferences.
    const void* verifyBody = nullptr;
    uint16_t verifyBodyId = 0;
    const char* verifyId = nullptr;
    uint16_t verifyIdLength = 0;
    bool verifyBodyReferenced = false;  // the signature being checked named the body
};
