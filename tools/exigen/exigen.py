#!/usr/bin/env python3
"""Generates the EXI codec tables and message structures of the V2G schemas.

    tools/exigen/exigen.py --schemas data/schemas/v2g --out src/exi/generated

Reads the application handshake, DIN 70121, ISO 15118-2:2013 and XML signature schemas,
derives their EXI 1.0 schema-informed grammars (strict false, nothing preserved) and writes
C++ structures (Exi_<schema>_<Type>), their grammar tables and the walk of each structure
(a decode and an encode function per type, its states and codes written out). Element ids
come from tools/exigen/element_ids.txt (committed; --assign-ids adds missing ones), caps for
unbounded values from tools/exigen/caps.txt. Standard library only.
"""

import argparse
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import grammar  # noqa: E402
import walk  # noqa: E402
import xsd  # noqa: E402
from grammar import GenError  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
XMLDSIG_NS = "http://www.w3.org/2000/09/xmldsig#"

SCHEMAS = [  # selector, tag, entry files, header
    (0, "SAP", ["V2G_CI_AppProtocol.xsd"], "ExiAppHandshake"),
    (1, "XMLSIG", ["xmldsig-core-schema.xsd"], "ExiXmlSignature"),
    (2, "DIN", ["din/V2G_CI_MsgDef.xsd", "din/V2G_CI_MsgHeader.xsd", "din/V2G_CI_MsgBody.xsd",
                "din/V2G_CI_MsgDataTypes.xsd"], "ExiDin"),
    (3, "ISO", ["iso2/V2G_CI_MsgDef.xsd", "iso2/V2G_CI_MsgHeader.xsd", "iso2/V2G_CI_MsgBody.xsd",
                "iso2/V2G_CI_MsgDataTypes.xsd"], "ExiIso"),
]
HASHED = ["V2G_CI_AppProtocol.xsd", "xmldsig-core-schema.xsd", "din/V2G_CI_MsgDef.xsd",
          "din/V2G_CI_MsgHeader.xsd", "din/V2G_CI_MsgBody.xsd", "din/V2G_CI_MsgDataTypes.xsd",
          "din/xmldsig-core-schema.xsd", "iso2/V2G_CI_MsgDef.xsd", "iso2/V2G_CI_MsgHeader.xsd",
          "iso2/V2G_CI_MsgBody.xsd", "iso2/V2G_CI_MsgDataTypes.xsd"]
ID_BASES = {"DIN": 0, "ISO": 57, "SAP": 202, "XMLSIG": 204}
NO_ID = 762


def tag_for(uri):
    if uri == XMLDSIG_NS:
        return "XMLSIG"
    if uri.startswith("urn:din:70121"):
        return "DIN"
    if uri.startswith("urn:iso:15118:2:2013"):
        return "ISO"
    if uri.startswith("urn:iso:15118:2:2010:AppProtocol"):
        return "SAP"
    raise GenError("unknown namespace %s" % uri)


class Tags(dict):
    def __contains__(self, uri):
        try:
            tag_for(uri)
            return True
        except GenError:
            return False

    def __getitem__(self, uri):
        return tag_for(uri)


def read_table(path):
    out = {}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                key, value = line.split()
                out[key] = int(value)
    return out


def assign_ids(existing, wanted):
    """Adds ids for the (tag, name) pairs in `wanted` that have none; responses get request + 1."""
    used = set(existing.values()) | {NO_ID}
    for tag in ["DIN", "ISO", "SAP", "XMLSIG"]:
        names = sorted(n for t, n in wanted if t == tag)
        nxt = ID_BASES[tag]
        for name in names:
            key = "%s:%s" % (tag, name)
            if key in existing:
                continue
            if name.endswith("Res") and name[:-3] + "Req" in names:
                req = "%s:%sReq" % (tag, name[:-3])
                if req in existing and existing[req] + 1 not in used:
                    existing[key] = existing[req] + 1
                    used.add(existing[key])
                    continue
            pair = name.endswith("Req") and name[:-3] + "Res" in names
            while nxt in used or (pair and nxt + 1 in used):
                nxt += 1
            existing[key] = nxt
            used.add(nxt)
            if pair:
                existing["%s:%sRes" % (tag, name[:-3])] = nxt + 1
                used.add(nxt + 1)
    return existing


class SharedModel(grammar.Model):
    """A model whose XML signature types come from the one signature model."""

    def __init__(self, schema_set, caps, ids, xmldsig, names, tables):
        super().__init__(schema_set, Tags(), caps, ids)
        self.xmldsig = xmldsig
        self.names = names
        self.string_tables = tables

    def type_model(self, ct):
        if self.xmldsig is not None and ct.qname and ct.qname[0] == XMLDSIG_NS:
            return self.xmldsig.type_model(self.xmldsig.s.types[ct.qname])
        return super().type_model(ct)

    def element_value(self, decl, owner):
        if self.xmldsig is not None and decl.qname[0] == XMLDSIG_NS and decl.is_global:
            return self.xmldsig.element_value(self.xmldsig.s.elements[decl.qname], owner)
        return super().element_value(decl, owner)


# --- C++ emission -------------------------------------------------------------------

def ident(text):
    out = "".join(c if c.isalnum() or c == "_" else "_" for c in text)
    return "_" + out if out[0].isdigit() else out


def field_ctype(f):
    v = f.value
    if v.rep == "Complex":
        base = v.type.cname
    elif v.rep == "Group":
        base = v.group.cname
    else:
        base = v.ctype
    if f.slot == "array":
        return "Exi_Array<%s, %d>" % (base, f.capacity)
    return base


def value_ctype(v):
    if v.rep == "Complex":
        return v.type.cname
    if v.rep == "Group":
        return v.group.cname
    return v.ctype


def emit_struct(out, tm):
    out.append("struct %s {" % tm.cname)
    if not tm.fields:
        out.append("  uint8_t noContent;  // empty content")
    for f in tm.fields:
        out.append("  %s %s;" % (field_ctype(f), f.name))
        if f.slot == "optional":
            out.append("  bool %s_isUsed;" % f.name)
    out.append("};")
    out.append("")


def emit_group(out, g, ids):
    out.append("// %s or a member of its substitution group; elementId tells which." % g.head.qname[1])
    out.append("struct %s {" % g.cname)
    out.append("  uint16_t elementId;")
    out.append("  union {")
    for m, v in g.members:
        if v is not None:
            out.append("    %s %s;" % (value_ctype(v), m.qname[1]))
    out.append("  };")
    out.append("};")
    out.append("")


def int64(x):
    return "INT64_MIN" if x == -(1 << 63) else "INT64_C(%d)" % x


ABSTRACT_DESC = "{Rep::Abstract, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr}"


def value_desc(v, lines_ref):
    if v is None:
        return ABSTRACT_DESC
    lo = int64(v.lo) if v.lo is not None and -(1 << 63) <= v.lo < (1 << 63) else "0"
    hi = int64(v.hi) if v.hi is not None and -(1 << 63) <= v.hi < (1 << 63) else "0"
    has_lo = 1 if lo != "0" or v.lo == 0 else 0
    has_hi = 1 if hi != "0" or v.hi == 0 else 0
    if v.lo is None:
        has_lo = 0
    if v.hi is None:
        has_hi = 0
    size = v.size
    typ = "&kType_%s" % v.type.cname if v.rep == "Complex" else "nullptr"
    grp = "&kGroup_%s" % v.group.cname if v.rep == "Group" else "nullptr"
    signed = 1 if v.signed else 0
    return "{Rep::%s, %d, %d, %d, %d, %d, %d, %s, %s, %s, %s}" % (
        v.rep, size, signed, v.bits, v.capacity, has_lo, has_hi, lo, hi, typ, grp)


def flat(tm):
    """A structure without arrays or substitution groups at any depth: zeroed as one block."""
    for f in tm.fields:
        if f.slot == "array" or f.value.rep == "Group":
            return False
        if f.value.rep == "Complex" and not flat(f.value.type):
            return False
    return True


def emit_type_tables(out, tm, index):
    n = tm.cname
    out.append("// %s" % n)
    if tm.fields:
        out.append("const FieldDesc kFields_%s[] = {" % n)
        for f in tm.fields:
            ev = {"at": "Attribute", "ch": "Characters", "se": "Element"}[f.event]
            slot = {"required": "Required", "optional": "Optional", "array": "Array"}[f.slot]
            if f.slot == "array":
                off = "offsetof(%s, %s) + offsetof(decltype(%s::%s), array)" % (n, f.name, n, f.name)
                flag = "offsetof(%s, %s) + offsetof(decltype(%s::%s), arrayLen)" % (n, f.name, n, f.name)
                stride = "sizeof(%s::%s.array[0])" % (n, f.name)
            else:
                off = "offsetof(%s, %s)" % (n, f.name)
                flag = "offsetof(%s, %s_isUsed)" % (n, f.name) if f.slot == "optional" else "0"
                stride = "sizeof(%s::%s)" % (n, f.name)
            out.append('    {"%s", Event::%s, Slot::%s, %d, %s, %s, %s, %d, %s},' % (
                f.name, ev, slot, f.capacity, off, flag, stride, f.string_table, value_desc(f.value, None)))
        out.append("};")
    out.append("const StateDesc kStates_%s[] = {" % n)
    first = 0
    for prods in tm.states:
        out.append("    {%d, %d, %d}," % (first, len(prods), len(prods).bit_length()))
        first += len(prods)
    out.append("};")
    out.append("const Production kProductions_%s[] = {" % n)
    for si, prods in enumerate(tm.states):
        cells = []
        for p in prods:
            kind = {"field": "Field", "ee": "EndElement", "wild": "Wildcard", "chu": "Untyped"}[p[2]]
            cells.append("{Prod::%s, %d, %d, %d}" % (kind, p[4], p[3], p[5]))
        out.append("    %s,  // state %d" % (", ".join(cells), si))
    out.append("};")
    fields = "kFields_%s" % n if tm.fields else "nullptr"
    out.append('const TypeDesc kType_%s = {"%s", sizeof(%s), %s, %d, %d, kStates_%s, kProductions_%s, %d, %d};' % (
        n, n, n, fields, len(tm.fields), len(tm.states), n, n, 1 if flat(tm) else 0, index))
    out.append("")


model_tables = {}


def emit_group_tables(out, g, ids):
    out.append("const GroupMember kMembers_%s[] = {" % g.cname)
    for m, v in g.members:
        table = model_tables[m.qname] if m.qname in model_tables else -1
        offset = "0" if v is None else "offsetof(%s, %s)" % (g.cname, m.qname[1])
        out.append("    {%d, %s, %d, %s}," % (ids[(tag_for(m.qname[0]), m.qname[1])], offset, table,
                                               value_desc(v, None)))
    out.append("};")
    member_ids = [ids[(tag_for(m.qname[0]), m.qname[1])] for m, _ in g.members]
    first = min(member_ids)
    index = [0xFF] * (max(member_ids) - first + 1)
    for i, mid in enumerate(member_ids):
        index[mid - first] = i
    out.append("const uint8_t kMemberOfId_%s[] = {%s};" % (g.cname, ", ".join(str(i) for i in index)))
    out.append('const GroupDesc kGroup_%s = {"%s", offsetof(%s, elementId), %d, kMembers_%s, %d, %d, kMemberOfId_%s};' % (
        g.cname, g.cname, g.cname, len(g.members), g.cname, first, len(index), g.cname))
    out.append("")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--schemas", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--assign-ids", action="store_true")
    args = ap.parse_args()

    root = os.path.abspath(args.schemas)
    caps = read_table(os.path.join(HERE, "caps.txt"))
    ids_path = os.path.join(HERE, "element_ids.txt")
    ids_raw = read_table(ids_path) if os.path.exists(ids_path) else {}

    sets = {}
    for sel, tag, files, header in SCHEMAS:
        sets[tag] = xsd.SchemaSet([os.path.join(root, f) for f in files])

    wanted = set()
    for tag, s in sets.items():
        for q in s.elements:
            wanted.add((tag_for(q[0]), q[1]))
    missing = ["%s:%s" % w for w in wanted if "%s:%s" % w not in ids_raw]
    if missing:
        if not args.assign_ids:
            raise GenError("elements without an id (run with --assign-ids): %s" % ", ".join(sorted(missing)))
        ids_raw = assign_ids(ids_raw, wanted)
        with open(ids_path, "w") as f:
            f.write("# Element ids of the EXI codec: one numbering across the schemas.\n")
            f.write("# Committed; the generator only adds ids for new elements. 762 is no id.\n")
            for key, value in sorted(ids_raw.items(), key=lambda kv: kv[1]):
                f.write("%s %d\n" % (key, value))
    ids = {tuple(k.split(":", 1)): v for k, v in ids_raw.items()}
    values = list(ids.values())
    if len(values) != len(set(values)) or NO_ID in values:
        raise GenError("element ids are not unique")
    for (tag, name), v in ids.items():
        if name.endswith("Res") and (tag, name[:-3] + "Req") in ids and ids[(tag, name[:-3] + "Req")] + 1 != v:
            raise GenError("%s:%s is not its request's id + 1" % (tag, name))

    names = set()
    tables = {}
    xml_model = SharedModel(sets["XMLSIG"], caps, ids, None, names, tables)
    models = {"XMLSIG": xml_model}
    for tag in ["SAP", "DIN", "ISO"]:
        models[tag] = SharedModel(sets[tag], caps, ids, xml_model, names, tables)

    # every global element's value, so all types exist before emission
    element_values = {}
    for sel, tag, files, header in SCHEMAS:
        m = models[tag]
        for q, decl in sorted(sets[tag].elements.items(), key=lambda kv: grammar.sort_key_qname(kv[0])):
            if decl.qname[0] == XMLDSIG_NS and tag != "XMLSIG":
                element_values[(tag, q)] = element_values[("XMLSIG", q)]
                continue
            if decl.abstract:
                element_values[(tag, q)] = None
                continue
            element_values[(tag, q)] = m.value_of(decl.type, "Exi_%s" % tag_for(q[0]), q[1])

    for tag in models:
        for g in models[tag].group_list:
            for m, v in g.members:
                if v is not None and xml_model.needs_table(v):
                    model_tables[m.qname] = xml_model.string_table(m.qname)
    for (tag, q), v in element_values.items():
        if v is not None and xml_model.needs_table(v):
            model_tables[q] = xml_model.string_table(q)

    stamp = ["// Generated by tools/exigen/exigen.py; do not edit.", "// Schemas (SHA-256):"]
    for f in HASHED:
        with open(os.path.join(root, f), "rb") as fh:
            stamp.append("//   %s %s" % (hashlib.sha256(fh.read()).hexdigest(), f))
    stamp.append("")

    os.makedirs(args.out, exist_ok=True)
    written = []

    def write(name, lines):
        path = os.path.join(args.out, name)
        with open(path, "w") as fh:
            fh.write("\n".join(lines) + "\n")
        written.append(path)

    # headers: one per schema tag
    deps = {"SAP": [], "XMLSIG": [], "DIN": ["ExiXmlSignature"], "ISO": ["ExiXmlSignature"]}
    for sel, tag, files, header in SCHEMAS:
        out = list(stamp)
        out += ["#pragma once", "", '#include "exi/ExiBase.hpp"']
        for d in deps[tag]:
            out.append('#include "exi/generated/%s.hpp"' % d)
        out.append("")
        # ids
        for (t, name), v in sorted(ids.items(), key=lambda kv: kv[1]):
            if t == tag:
                out.append("constexpr uint16_t Exi_%s_%s_ElementId = %d;" % (t, ident(name), v))
        out.append("")
        for em in models[tag].enum_list if tag != "XMLSIG" else xml_model.enum_list:
            if not em.cname.startswith("Exi_%s_" % tag):
                continue
            out.append("enum %s : uint8_t {" % em.cname)
            for i, val in enumerate(em.values):
                out.append("  %s_%s = %d," % (em.cname, ident(val), i))
            out.append("};")
            out.append("")
        model = models[tag]
        items = []  # types and groups in dependency order
        for tm in model.type_list:
            items.append(("t", tm))
        for g in model.group_list:
            items.append(("g", g))
        emitted = set()

        def emit_item(kind, obj):
            if id(obj) in emitted:
                return
            emitted.add(id(obj))
            if kind == "t":
                for f in obj.fields:
                    dep_value(f.value)
                emit_struct(out, obj)
            else:
                for m, v in obj.members:
                    dep_value(v)
                emit_group(out, obj, ids)

        def dep_value(v):
            if v is None:
                return
            if v.rep == "Complex" and v.type in own_types:
                emit_item("t", v.type)
            elif v.rep == "Group" and v.group in own_groups:
                emit_item("g", v.group)
        own_types = [tm for tm in model.type_list if tm.cname.startswith("Exi_%s_" % tag)]
        own_groups = [g for g in model.group_list if g.cname.startswith("Exi_%s_" % tag)]
        for tm in own_types:
            emit_item("t", tm)
        for g in own_groups:
            emit_item("g", g)
        write(header + ".hpp", out)

    # tables
    out = list(stamp)
    out += ['#include "exi/generated/ExiTables.hpp"', "", "#include <cstddef>", "",
            '#include "exi/generated/ExiAppHandshake.hpp"', '#include "exi/generated/ExiDin.hpp"',
            '#include "exi/generated/ExiIso.hpp"', '#include "exi/generated/ExiXmlSignature.hpp"', "",
            "namespace exi::grammar {", "", "// Type and group descriptors reference each other.", ""]
    all_types, all_groups = [], []
    for tag in ["XMLSIG", "SAP", "DIN", "ISO"]:
        for tm in models[tag].type_list:
            if tm not in all_types:
                all_types.append(tm)
        for g in models[tag].group_list:
            if g not in all_groups:
                all_groups.append(g)
    for tm in all_types:
        out.append("extern const TypeDesc kType_%s;" % tm.cname)
    for g in all_groups:
        out.append("extern const GroupDesc kGroup_%s;" % g.cname)
    out.append("")
    for i, tm in enumerate(all_types):
        emit_type_tables(out, tm, i)
    for g in all_groups:
        emit_group_tables(out, g, ids)
    # schema descriptors
    for sel, tag, files, header in SCHEMAS:
        s = sets[tag]
        glob = sorted(s.elements.values(), key=lambda d: grammar.sort_key_qname(d.qname))
        out.append("const ElementDesc kDocument_%s[] = {" % tag)
        for d in glob:
            v = element_values[(tag, d.qname)]
            vd = value_desc(v, None)
            out.append('    {%d, "%s", %d, %s},' % (ids[(tag_for(d.qname[0]), d.qname[1])], d.qname[1],
                                                    model_tables.get(d.qname, -1), vd))
        out.append("};")
        frag = {}
        for d in s.all_decls:
            frag.setdefault(d.qname, []).append(d)
        out.append("const ElementDesc kFragment_%s[] = {" % tag)
        for q in sorted(frag, key=grammar.sort_key_qname):
            g = s.elements.get(q)
            if g is not None and g.abstract:
                out.append('    {%d, "%s", -1, %s},' % (ids[(tag_for(q[0]), q[1])], q[1], ABSTRACT_DESC))
            elif g is not None:
                out.append('    {%d, "%s", %d, %s},' % (ids[(tag_for(q[0]), q[1])], q[1], model_tables.get(q, -1),
                                                        value_desc(element_values[(tag, q)], None)))
            else:
                out.append('    {0xFFFF, "%s", -1, {Rep::Complex, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr}},' % q[1])
        out.append("};")
        nd, nf = len(glob), len(frag)
        out.append('const SchemaDesc kSchema_%s = {"%s", %d, %d, kDocument_%s, %d, %d, kFragment_%s};' % (
            tag, tag, nd, nd.bit_length(), tag, nf, (nf + 1).bit_length(), tag))
        out.append("")
    out.append("const SchemaDesc* const kSchemas[4] = {&kSchema_SAP, &kSchema_XMLSIG, &kSchema_DIN, &kSchema_ISO};")
    out.append("const TypeDesc* const kTypes[kTypeCount] = {")
    for tm in all_types:
        out.append("    &kType_%s," % tm.cname)
    out.append("};")
    out.append("const uint16_t kStringTableCount = %d;" % len(tables))
    out.append("")
    for tag in ["DIN", "ISO"]:
        out.append('static_assert(sizeof(Exi_%s_V2G_Message) <= 15360, "a %s message fits the decode storage");' % (tag, tag))
    out.append("")
    out.append("}  // namespace exi::grammar")
    write("ExiTables.cpp", out)

    # the walk of every structure and root element
    index_of = {tm: i for i, tm in enumerate(all_types)}
    roots = []
    for sel, tag, files, header in SCHEMAS:
        s = sets[tag]
        glob = sorted(s.elements.values(), key=lambda d: grammar.sort_key_qname(d.qname))
        frag = sorted({d.qname for d in s.all_decls}, key=grammar.sort_key_qname)
        roots.append((tag, [element_values[(tag, d.qname)] for d in glob],
                      [element_values[(tag, q)] if q in s.elements else None for q in frag]))
    w = walk.Walk(all_types, index_of, flat, lambda d: model_tables.get(d.qname, -1),
                  lambda d: ids[(tag_for(d.qname[0]), d.qname[1])])
    write("ExiWalk.cpp", w.emit(stamp, roots))

    out = list(stamp)
    out += ["#pragma once", "", '#include "exi/ExiGrammar.hpp"', "", "namespace exi::grammar {", "",
            "// Indexed by schema selector: 0 handshake, 1 XML signature, 2 DIN 70121, 3 ISO 15118-2:2013.",
            "extern const SchemaDesc* const kSchemas[4];",
            "// Every structure type, by TypeDesc::index.",
            "constexpr uint16_t kTypeCount = %d;" % len(all_types),
            "extern const TypeDesc* const kTypes[kTypeCount];",
            "// Local value partitions of the string table (one per element or attribute name).",
            "extern const uint16_t kStringTableCount;", "constexpr uint16_t kMaxStringTables = %d;" % len(tables),
            "", "}  // namespace exi::grammar"]
    write("ExiTables.hpp", out)
    unused = [k for k in caps if k not in models["XMLSIG"].used_caps and
              not any(k in m.used_caps for m in models.values())]
    if unused:
        raise GenError("caps.txt names nothing the schemas have: %s" % ", ".join(unused))
    for p in written:
        print(p)


if __name__ == "__main__":
    try:
        main()
    except (GenError, xsd.SchemaError) as e:
        sys.stderr.write("exigen: %s\n" % e)
        sys.exit(1)
