"""Emits the walk of every structure: one decode and one encode function per type, with its
states, event codes, code widths, fields and value kinds written out as code (src/exi/ExiWalk.hpp
holds what they are built from)."""


def int64(x):
    return "INT64_MIN" if x == -(1 << 63) else "INT64_C(%d)" % x


def kind(v):
    """The value kind of a simple value, with its bounds and widths as template arguments."""
    if v.rep == "Bool":
        return "Bool"
    if v.rep == "NBit":
        return "NBit<%s, %s, %d>" % (int64(v.lo), int64(v.hi), v.bits)
    if v.rep == "Enum":
        return "Enum<%d, %d>" % (v.capacity, v.bits)
    if v.rep == "UInt":
        return "UInt<UINT64_C(%d), UINT64_C(%d)>" % (v.lo, v.hi)
    if v.rep == "Int":
        return "Int<%s, %s>" % (int64(v.lo), int64(v.hi))
    if v.rep == "BigInt":
        positive = v.lo is not None and 0 < v.lo < (1 << 63)
        return "BigInt<%d, %s, %s>" % (v.capacity, "true" if v.signed else "false", "true" if positive else "false")
    if v.rep == "Binary":
        return "Binary<%d>" % v.capacity
    if v.rep == "String":
        return "String<%d>" % v.capacity
    raise ValueError("no kind for %s" % v.rep)


def simple(v):
    return v is not None and v.rep not in ("Complex", "Group")


class Walk:
    def __init__(self, types, index_of, flat, member_table, ids_of):
        self.types = types
        self.index_of = index_of      # TypeModel -> index in kTypes
        self.flat = flat              # TypeModel -> bool
        self.member_table = member_table  # element decl -> local value partition or -1
        self.ids_of = ids_of          # element decl -> element id

    def clear(self, tm, target):
        return "clearStructure<%s, %s, %d>(%s);" % (tm.cname, "true" if self.flat(tm) else "false",
                                                   self.index_of[tm], target)

    def cleared_whole(self, tm):
        return "kClearedWhole<%s, %s>" % (tm.cname, "true" if self.flat(tm) else "false")

    # --- decode -------------------------------------------------------------------------

    @staticmethod
    def fused(tm, si):
        """The field of a state whose one production is a required simple element, read with its code."""
        prods = tm.states[si]
        if len(prods) != 1 or prods[0][2] != "field":
            return None
        f = tm.fields[prods[0][3]]
        return f if f.event == "se" and f.slot == "required" and simple(f.value) else None

    def then(self, tm, v, code_bits, nxt, target, table, out, ind):
        """A simple element read after `code_bits` of its code, and the jump to state `nxt`: with
        that state's code in the same read where the state dispatches on a code."""
        if self.fused(tm, nxt) is None:
            bits = len(tm.states[nxt]).bit_length()
            width = (1 if v.rep == "Bool" else v.bits) if v.rep in ("Bool", "NBit", "Enum") else 0
            if code_bits + width + 2 + bits <= 32:
                out.append("%sif (const Exi_ReturnType r = decodeElementThen<%d, %s, %d>(d, %s, %s, c)) return r;" % (
                    ind, code_bits, kind(v), bits, target, table))
                out.append("%sgoto s%d_c;" % (ind, nxt))
                self.code_targets.add(nxt)
                return
        out.append("%sif (const Exi_ReturnType r = decodeElement<%d, %s>(d, %s, %s)) return r;" % (
            ind, code_bits, kind(v), target, table))
        out.append("%sgoto s%d;" % (ind, nxt))
        self.targets.add(nxt)

    def decode_field(self, tm, f, member, nxt, out, ind):
        """One occurrence of field `f` (group member `member`), its code read, then state `nxt`."""
        v = f.value
        abstract = v.rep == "Group" and v.group.members[member][1] is None
        ref = "[[maybe_unused]] auto&" if abstract else "auto&"
        if f.slot == "array":
            out.append("%sauto& a = p->%s;" % (ind, f.name))
            out.append("%sif (a.arrayLen >= %d) return EXI_E_OCCURS;" % (ind, f.capacity))
            out.append("%s%s v = a.array[a.arrayLen++];" % (ind, ref))
            if v.rep == "Complex":
                out.append(ind + self.clear(v.type, "v"))
            elif v.rep == "Group":
                out.append("%sv.elementId = 0;" % ind)
            else:
                out.append("%sstd::memset(&v, 0, sizeof(v));" % ind)
        elif f.slot == "optional":
            out.append("%sif (p->%s_isUsed) return EXI_E_OCCURS;" % (ind, f.name))
            out.append("%sp->%s_isUsed = true;" % (ind, f.name))
            out.append("%s%s v = p->%s;" % (ind, ref, f.name))
        else:
            out.append("%s%s v = p->%s;" % (ind, ref, f.name))
        if f.event == "se" and v.rep == "Group":
            decl, mv = v.group.members[member]
            if mv is None:
                out.append("%sreturn EXI_E_ABSTRACT;" % ind)
                return
            out.append("%sv.elementId = %d;" % (ind, self.ids_of(decl)))
            name = decl.qname[1]
            if mv.rep == "Complex":
                out.append("%sif constexpr (!%s) %s" % (ind, self.cleared_whole(tm), self.clear(mv.type, "v." + name)))
                out.append("%sif (const Exi_ReturnType r = decode_%s(d, &v.%s, %d)) return r;" % (
                    ind, mv.type.cname, name, self.member_table(decl)))
            else:
                out.append("%sif (const Exi_ReturnType r = decodeElement<0, %s>(d, v.%s, %d)) return r;" % (
                    ind, kind(mv), name, self.member_table(decl)))
        elif f.event == "se" and v.rep == "Complex":
            out.append("%sif (const Exi_ReturnType r = decode_%s(d, &v, %d)) return r;" % (ind, v.type.cname, f.string_table))
        elif f.event == "se":
            self.then(tm, v, 0, nxt, "v", f.string_table, out, ind)
            return
        else:
            table = "et" if f.event == "ch" else str(f.string_table)
            out.append("%sif (const Exi_ReturnType r = decodeValue<%s>(d, v, %s)) return r;" % (ind, kind(v), table))
        out.append("%sgoto s%d;" % (ind, nxt))
        self.targets.add(nxt)

    def decode_type(self, tm, out):
        """States as labels: sN reads the state's code, sN_c dispatches on it."""
        self.targets, self.code_targets = set(), set()
        bodies = []
        for si, prods in enumerate(tm.states):
            body = []
            bits = len(prods).bit_length()
            f = self.fused(tm, si)
            if f is not None:  # the one production is known before its code: read with its code
                self.then(tm, f.value, bits, prods[0][5], "p->" + f.name, f.string_table, body, "  ")
                bodies.append((si, None, body))
                continue
            head = ["  if (const Exi_ReturnType r = d.in.bits(%d, c)) return r;" % bits]
            if len(prods) == 1:
                p = prods[0]
                body.append("  if (c != 0) return EXI_E_EVENT;  // second level: xsi:type, SE(*), undeclared content")
                if p[2] == "ee":
                    body.append("  return EXI_E_OK;")
                elif p[2] != "field":
                    body.append("  return EXI_E_EVENT;")
                else:
                    body.append("  {")
                    self.decode_field(tm, tm.fields[p[3]], p[4], p[5], body, "    ")
                    body.append("  }")
                bodies.append((si, head, body))
                continue
            body.append("  switch (c) {")
            for code, p in enumerate(prods):
                if p[2] == "ee":
                    body.append("    case %d: return EXI_E_OK;" % code)
                elif p[2] != "field":
                    body.append("    case %d: return EXI_E_EVENT;" % code)
                else:
                    body.append("    case %d: {" % code)
                    self.decode_field(tm, tm.fields[p[3]], p[4], p[5], body, "      ")
                    body.append("    }")
            body.append("    default: return EXI_E_EVENT;")
            body.append("  }")
            bodies.append((si, head, body))
        uses_et = any(f.event == "ch" for f in tm.fields)
        out.append("Exi_ReturnType decode_%s(Decoding& d, %s*%s, int16_t%s) {" % (
            tm.cname, tm.cname, " p" if tm.fields else "", " et" if uses_et else ""))
        out.append("  uint32_t c;")
        for si, head, body in bodies:
            if si != 0 and si not in self.targets and si not in self.code_targets:
                continue
            if si in self.targets:
                out.append("s%d:" % si)
            if head is not None and (si == 0 or si in self.targets):
                out += head
            if si in self.code_targets:
                out.append("s%d_c:" % si)
            out += body
        out.append("}")
        out.append("")

    # --- encode -------------------------------------------------------------------------

    @staticmethod
    def productions_of(tm, fi, member):
        """(state, code, next) of the field's production in each state it has one."""
        found = []
        for si, prods in enumerate(tm.states):
            for code, p in enumerate(prods):
                if p[2] == "field" and p[3] == fi and p[4] == member:
                    found.append((si, code, p[5]))
                    break
        return found

    def code_switch(self, tm, fi, member, out, ind):
        out.append("%sunsigned bits;" % ind)
        out.append("%suint32_t code;" % ind)
        out.append("%sswitch (state) {" % ind)
        for si, code, nxt in self.productions_of(tm, fi, member):
            out.append("%s  case %d: bits = %d; code = %d; state = %d; break;" % (
                ind, si, len(tm.states[si]).bit_length(), code, nxt))
        out.append("%s  default: return EXI_E_STRUCTURE;" % ind)
        out.append("%s}" % ind)

    def encode_element(self, v, target, table, out, ind):
        if v.rep == "Complex":
            out.append("%sif (const Exi_ReturnType r = e.out.bits(bits, code)) return r;" % ind)
            out.append("%sif (const Exi_ReturnType r = encode_%s(e, &%s, %s)) return r;" % (ind, v.type.cname, target, table))
        else:
            out.append("%sif (const Exi_ReturnType r = encodeElement<%s>(e, bits, code, %s, %s)) return r;" % (
                ind, kind(v), target, table))

    def encode_occurrence(self, tm, fi, out, ind):
        f = tm.fields[fi]
        v = f.value
        if f.event == "se" and v.rep == "Group":
            out.append("%sswitch (v.elementId) {" % ind)
            for m, (decl, mv) in enumerate(v.group.members):
                out.append("%s  case %d: {" % (ind, self.ids_of(decl)))
                if mv is None:
                    out.append("%s    return EXI_E_ABSTRACT;" % ind)
                    out.append("%s  }" % ind)
                    continue
                self.code_switch(tm, fi, m, out, ind + "    ")
                self.encode_element(mv, "v." + decl.qname[1], self.member_table(decl), out, ind + "    ")
                out.append("%s    break;" % ind)
                out.append("%s  }" % ind)
            out.append("%s  default: return EXI_E_STRUCTURE;" % ind)
            out.append("%s}" % ind)
            return
        self.code_switch(tm, fi, 0, out, ind)
        if f.event == "se":
            self.encode_element(v, "v", f.string_table, out, ind)
        else:
            table = "et" if f.event == "ch" else str(f.string_table)
            out.append("%sif (const Exi_ReturnType r = e.out.bits(bits, code)) return r;" % ind)
            out.append("%sif (const Exi_ReturnType r = encodeValue<%s>(e, v, %s)) return r;" % (ind, kind(v), table))

    def encode_type(self, tm, out):
        uses_et = any(f.event == "ch" for f in tm.fields)
        out.append("Exi_ReturnType encode_%s(Encoding& e, const %s*%s, int16_t%s) {" % (
            tm.cname, tm.cname, " p" if tm.fields else "", " et" if uses_et else ""))
        out.append("  uint16_t state = 0;")
        for fi, f in enumerate(tm.fields):
            out.append("  {  // %s" % f.name)
            if f.slot == "array":
                out.append("    const uint16_t n = p->%s.arrayLen;" % f.name)
                out.append("    if (n > %d) return EXI_E_OCCURS;" % f.capacity)
                out.append("    for (uint16_t k = 0; k < n; ++k) {")
                out.append("      const auto& v = p->%s.array[k];" % f.name)
                self.encode_occurrence(tm, fi, out, "      ")
                out.append("    }")
            elif f.slot == "optional":
                out.append("    if (isSet(p->%s_isUsed)) {" % f.name)
                out.append("      const auto& v = p->%s;" % f.name)
                self.encode_occurrence(tm, fi, out, "      ")
                out.append("    }")
            else:
                out.append("    const auto& v = p->%s;" % f.name)
                self.encode_occurrence(tm, fi, out, "    ")
            out.append("  }")
        out.append("  switch (state) {")
        for si, prods in enumerate(tm.states):
            for code, p in enumerate(prods):
                if p[2] == "ee":
                    out.append("    case %d: return e.out.bits(%d, %d);" % (si, len(prods).bit_length(), code))
        out.append("    default: return EXI_E_STRUCTURE;  // required content missing")
        out.append("  }")
        out.append("}")
        out.append("")

    # --- roots --------------------------------------------------------------------------

    @staticmethod
    def root(v):
        if v is None:
            return "{nullptr, nullptr}"
        if v.rep == "Complex":
            return "{decodeAs<%s, decode_%s>, encodeAs<%s, encode_%s>}" % (v.type.cname, v.type.cname,
                                                                            v.type.cname, v.type.cname)
        return "{decodeSimple<%s, %s>, encodeSimple<%s, %s>}" % (kind(v), v.ctype, kind(v), v.ctype)

    def emit(self, stamp, roots):
        """roots: [(tag, document values, fragment values)] in selector order; None: no walk."""
        out = list(stamp)
        out += ['#include <cstring>', "", '#include "exi/ExiWalk.hpp"', '#include "exi/generated/ExiTables.hpp"', "",
                "namespace exi::walk {", "namespace {", ""]
        for tm in self.types:
            uses_et = any(f.event == "ch" for f in tm.fields)
            out.append("Exi_ReturnType decode_%s(Decoding& d, %s* p, int16_t table);" % (tm.cname, tm.cname))
            out.append("Exi_ReturnType encode_%s(Encoding& e, const %s* p, int16_t table);" % (tm.cname, tm.cname))
        out.append("")
        for tm in self.types:
            self.decode_type(tm, out)
            self.encode_type(tm, out)
        out += [
            "template <typename T, Exi_ReturnType (*F)(Decoding&, T*, int16_t)>",
            "Exi_ReturnType decodeAs(Decoding& d, void* p, int16_t table) {",
            "  return F(d, static_cast<T*>(p), table);",
            "}",
            "",
            "template <typename T, Exi_ReturnType (*F)(Encoding&, const T*, int16_t)>",
            "Exi_ReturnType encodeAs(Encoding& e, const void* p, int16_t table) {",
            "  return F(e, static_cast<const T*>(p), table);",
            "}",
            "",
            "template <typename K, typename T>",
            "Exi_ReturnType decodeSimple(Decoding& d, void* p, int16_t table) {",
            "  return decodeElement<0, K>(d, *static_cast<T*>(p), table);",
            "}",
            "",
            "template <typename K, typename T>",
            "Exi_ReturnType encodeSimple(Encoding& e, const void* p, int16_t table) {",
            "  return encodeElement<K>(e, 0, 0, *static_cast<const T*>(p), table);",
            "}",
            "",
        ]
        for tag, document, fragment in roots:
            for name, values in (("Document", document), ("Fragment", fragment)):
                out.append("const RootWalk k%s_%s[] = {" % (name, tag))
                for v in values:
                    out.append("    %s," % self.root(v))
                out.append("};")
            out.append("")
        out.append("}  // namespace")
        out.append("")
        tags = [r[0] for r in roots]
        out.append("const RootWalk* const kDocumentWalks[4] = {%s};" % ", ".join("kDocument_%s" % t for t in tags))
        out.append("const RootWalk* const kFragmentWalks[4] = {%s};" % ", ".join("kFragment_%s" % t for t in tags))
        out.append("")
        out.append("}  // namespace exi::walk")
        return out
