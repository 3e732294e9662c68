#pragma once
// The block of a compact list (Value::compact): a list of entries, with the nested records and
// lists in it, as bytes. It lives in memory only, for as long as the value that holds it; it is
// never written anywhere, so its form may change with the code.
//
// Block: a header (its size in bytes, then the number of record classes and of program-long
// texts it names), the classes' table addresses, the texts as the values that refer to them,
// then the entries. An entry is the byte 0 of its value (kind and short-text length), then:
//   bool: one byte; numbers: their eight bytes; a short text: its bytes; a longer text: its
//   length (4 bytes), whether it needs no escape (1 byte), its bytes; a program-long text: its
//   place in the text table (1 byte); a text of the vocabulary tables: the kind byte 12, then
//   its place there (1 byte); a list: its length (4 bytes), its entries; a compact list: the
//   kind byte 13, then its block as it is (its own tables; the outer table names its classes
//   too); a record: its class's place in the table (1 byte), its slots in slot order, then,
//   when bit 4 of the kind byte is set, the fields added by name (a count of 4 bytes; each a
//   name's length (4 bytes), the name, its value).

#include "ocpp/ocpp16/model/Value.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ocpp {

class Node;
class PayloadWriter;
struct RecordClass;

class CompactList {
  public:
    // The block of `list`, or null when an entry cannot be kept in one: a value taken
    // unconverted from a payload (Json), a record that is more than its fields (a member of its
    // own, a class without a table of its own, a message with its header fields), a record
    // whose slots do not follow its own class, or more than 255 classes or texts.
    static void* encode(const ValueList& list);
    // The list again, every entry equal to the one encoded (kinds, classes, fields added by
    // name).
    static ValueList decode(const void* block);
    static void* copy(const void* block);
    static void release(void* block) noexcept;
    // The list's map form (Value::writeDict), straight from the block.
    static void writeDict(const void* block, PayloadWriter& writer);
    // Its payload form (Value::writePayload) the same way; false, and nothing written, when a
    // record class of the block writes its payload its own way.
    static bool writePayload(const void* block, PayloadWriter& writer);

    // A compact list made record by record, each appended where the block is made (no record
    // of it is kept on the heap): for a list made to be kept (a queued request's readings).
    // Appending a record the block cannot keep (see encode) makes the list a plain one from
    // there on. One builder of a thread makes its block at a time; another one meanwhile makes
    // a plain list.
    class Builder {
      public:
        Builder();
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;
        // A copy of `record`.
        void append(const Node& record);
        // A record of class `cls` holding `slots` (the value of each of its slots, in slot
        // order), kept as append(record) keeps one: with no record made for it when the block
        // takes it. std::invalid_argument for a count that is not the class's, and for a class
        // with lazy slots (a message) or none to make.
        void append(const RecordClass& cls, std::span<const Value> slots);
        // A slot given to append(cls, slots) below: `value` when it is set, else a value
        // holding `text` (no value made for it when the block takes it as it is).
        struct Slot {
            const Value* value = nullptr;
            std::string_view text{};
        };
        // As append(cls, slots) of the values the slots give.
        void append(const RecordClass& cls, std::span<const Slot> slots);
        // The list, compact unless it is empty or could not be kept so; the builder is done.
        Value finish();

      private:
        // Appends a record to the thread's block by `encode` (given the block's encoder after
        // the record's kind byte); false, and the block as it was, when it cannot be kept there.
        template <class Encode>
        bool encodeRecord(Encode&& encode);

        bool own_;  // the thread's block is this builder's
        std::uint32_t count_ = 0;
        // The class of the last record appended by its slots into the block, and its place in
        // the block's class table: the next one of that class needs no checks of it.
        const RecordClass* slotsClass_ = nullptr;
        std::uint8_t slotsClassPlace_ = 0;
        ValueList plain_;
    };

  private:
    // Friend of Value, Node and PayloadWriter: they read and fill their storage directly.
    struct Encoder;
    struct Reader;
};

}  // namespace ocpp
