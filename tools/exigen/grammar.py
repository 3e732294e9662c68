"""EXI 1.0 schema-informed grammars and the structure model derived from an XSD model.

One `TypeModel` per complex type: its fields (how the C structure holds each attribute,
simple content value and child element) and its normalized grammar (states, each with its
first-level productions in EXI event-code order). Options: strict false, nothing preserved,
so every element state has an escape to second-level events that counts in its code width.
"""

import xsd
from xsd import UNBOUNDED, XS

# Categories of first-level productions, in EXI event-code order.
CAT_AT, CAT_SE, CAT_SE_WILD, CAT_EE, CAT_CH = 0, 3, 5, 6, 7

INT_TYPES = [  # (C type, size, signed, lo, hi)
    ("uint8_t", 1, False, 0, 255), ("int8_t", 1, True, -128, 127),
    ("uint16_t", 2, False, 0, 65535), ("int16_t", 2, True, -32768, 32767),
    ("uint32_t", 4, False, 0, (1 << 32) - 1), ("int32_t", 4, True, -(1 << 31), (1 << 31) - 1),
    ("uint64_t", 8, False, 0, (1 << 64) - 1), ("int64_t", 8, True, -(1 << 63), (1 << 63) - 1),
]
STRING_TYPES = {"string", "normalizedString", "token", "language", "Name", "NCName", "ID",
                "IDREF", "ENTITY", "NMTOKEN", "anyURI"}


class GenError(Exception):
    pass


class Value:
    """How one simple value is represented in EXI and held in C."""

    def __init__(self, rep, **kw):
        self.rep = rep              # Bool NBit UInt Int BigInt Binary String Enum Complex Group
        self.ctype = kw.get("ctype")
        self.size = kw.get("size", 0)
        self.signed = kw.get("signed", False)
        self.bits = kw.get("bits", 0)
        self.lo = kw.get("lo")
        self.hi = kw.get("hi")
        self.capacity = kw.get("capacity", 0)
        self.enum = kw.get("enum")          # EnumModel
        self.type = kw.get("type")          # TypeModel for Complex
        self.group = kw.get("group")        # GroupModel for Group


class EnumModel:
    def __init__(self, cname, values):
        self.cname = cname
        self.values = values
        self.bits = max(0, (len(values) - 1).bit_length())


class Field:
    def __init__(self, name, event, qname):
        self.name = name
        self.event = event          # 'at', 'ch', 'se'
        self.qname = qname
        self.min = 1
        self.max = 1
        self.capacity = 1
        self.slot = "required"      # required / optional / array
        self.value = None
        self.decls = []             # element declarations that feed this field
        self.order = 0
        self.string_table = -1


class GroupModel:
    """A substitution group particle: a tagged union over the head and its members."""

    def __init__(self, cname, head):
        self.cname = cname
        self.head = head
        self.members = []           # (ElementDecl, Value), Value None for an abstract element


class TypeModel:
    def __init__(self, cname, ct):
        self.cname = cname
        self.ct = ct
        self.fields = []
        self.states = []            # list of [(category, sortkey, kind, field, member, next)]
        self.done = False


def sort_key_qname(q):
    return (q[1], q[0])


class Model:
    def __init__(self, schema_set, tags, caps, ids):
        self.s = schema_set
        self.tags = tags            # namespace uri -> schema tag (DIN, ISO, SAP, XMLSIG)
        self.caps = caps
        self.ids = ids              # (tag, local name) -> element id
        self.types = {}             # id(ComplexType) -> TypeModel
        self.type_list = []
        self.groups = {}
        self.group_list = []
        self.enums = {}
        self.enum_list = []
        self.names = set()
        self.string_tables = {}     # qname -> index
        self.used_caps = set()

    # --- naming --------------------------------------------------------------------

    def tag(self, uri):
        if uri not in self.tags:
            raise GenError("no schema tag for namespace %s" % uri)
        return self.tags[uri]

    def unique(self, name):
        base, n = name, 2
        while name in self.names:
            name = "%s%d" % (base, n)
            n += 1
        self.names.add(name)
        return name

    def cap(self, key, default_key):
        if key in self.caps:
            self.used_caps.add(key)
            return self.caps[key]
        self.used_caps.add(default_key)
        return self.caps[default_key]

    # --- simple values -------------------------------------------------------------

    def simple_value(self, st, owner, field_name):
        facets = {}
        enum = None
        enum_type = None
        chain = []
        t = st
        while t is not None:
            chain.append(t)
            if t.builtin:
                break
            t = t.base
        builtin = chain[-1].builtin
        for t in chain:
            for k, v in t.facets.items():
                if k == "enumeration":
                    if enum is None:
                        enum, enum_type = v, t
                elif k in ("maxLength", "length", "maxInclusive"):
                    facets[k] = min(v, facets.get(k, v))
                elif k in ("minLength", "minInclusive"):
                    facets[k] = max(v, facets.get(k, v))
                elif k == "maxExclusive":
                    facets["maxInclusive"] = min(v - 1, facets.get("maxInclusive", v - 1))
                elif k == "minExclusive":
                    facets["minInclusive"] = max(v + 1, facets.get("minInclusive", v + 1))
        prim = builtin
        while prim not in ("string", "anyURI", "boolean", "base64Binary", "hexBinary", "decimal",
                           "float", "double", "anySimpleType", "QName") and prim not in ("integer",):
            prim = xsd.BUILTIN_BASES[prim]
        key = "%s.%s.length" % (owner, field_name)
        if enum is not None and builtin != "boolean":
            if id(enum_type) not in self.enums:
                tname = enum_type.qname[1] if enum_type.qname else field_name + "Type"
                tag = self.tag(enum_type.qname[0]) if enum_type.qname else owner.split("_")[1]
                em = EnumModel(self.unique("Exi_%s_%s" % (tag, tname)), enum)
                self.enums[id(enum_type)] = em
                self.enum_list.append(em)
            em = self.enums[id(enum_type)]
            return Value("Enum", enum=em, bits=em.bits, capacity=len(enum), size=1, ctype=em.cname)
        if prim == "boolean":
            return Value("Bool", ctype="bool", size=1)
        if prim in ("string", "anyURI"):
            cap = facets.get("length", facets.get("maxLength"))
            if cap is None:
                cap = self.cap(key, "default.string")
            return Value("String", capacity=cap, ctype="Exi_String<%d>" % cap)
        if prim in ("base64Binary", "hexBinary"):
            cap = facets.get("length", facets.get("maxLength"))
            if cap is None:
                cap = self.cap(key, "default.binary")
            return Value("Binary", capacity=cap, ctype="Exi_Bytes<%d>" % cap)
        if prim == "integer":
            lo, hi = None, None
            b = builtin
            while b is not None and b != "decimal":
                if b in xsd.BUILTIN_BOUNDS:
                    blo, bhi = xsd.BUILTIN_BOUNDS[b]
                    lo = blo if lo is None else lo
                    hi = bhi if hi is None else hi
                    break
                b = xsd.BUILTIN_BASES[b]
            if "minInclusive" in facets:
                lo = facets["minInclusive"] if lo is None else max(lo, facets["minInclusive"])
            if "maxInclusive" in facets:
                hi = facets["maxInclusive"] if hi is None else min(hi, facets["maxInclusive"])
            if lo is not None and hi is not None and hi - lo + 1 <= 4096:
                ctype = self.int_ctype(lo, hi)
                bits = max(0, (hi - lo).bit_length())
                return Value("NBit", ctype=ctype[0], size=ctype[1], signed=ctype[2], bits=bits, lo=lo, hi=hi)
            if lo is None or hi is None:
                cap = self.cap(key, "default.integer")
                rep = "UInt" if (lo is not None and lo >= 0) else "Int"
                return Value("BigInt", ctype="Exi_Integer<%d>" % cap, capacity=cap, lo=lo, hi=hi,
                             signed=(rep == "Int"))
            ctype = self.int_ctype(lo, hi)
            rep = "UInt" if lo >= 0 else "Int"
            return Value(rep, ctype=ctype[0], size=ctype[1], signed=ctype[2], lo=lo, hi=hi)
        raise GenError("unsupported simple type %s (%s) for %s" % (builtin, prim, key))

    def int_ctype(self, lo, hi):
        for c in INT_TYPES:
            if c[3] <= lo and hi <= c[4]:
                return c
        raise GenError("no C integer for [%d, %d]" % (lo, hi))

    def value_of(self, t, owner, field_name):
        if isinstance(t, xsd.ComplexType):
            if t.qname == (XS, "anyType"):
                raise GenError("anyType content is not supported (%s.%s)" % (owner, field_name))
            return Value("Complex", type=self.type_model(t))
        if t.qname == (XS, "anyType"):
            raise GenError("anyType is not supported")
        return self.simple_value(t, owner, field_name)

    def needs_table(self, v):
        """Whether an element's value goes through its name's local value partition."""
        if v.rep == "String":
            return True
        if v.rep == "Complex":
            return any(f.event == "ch" and f.value.rep == "String" for f in v.type.fields)
        return False

    def string_table(self, qname):
        if qname not in self.string_tables:
            self.string_tables[qname] = len(self.string_tables)
        return self.string_tables[qname]

    # --- element values and substitution groups ------------------------------------

    def element_choices(self, decl):
        """Element declarations of a particle of `decl`, EXI sorted: the head and every member
        of its substitution group. Abstract ones take their place in the event codes; they
        have no value (`None` in a group's members)."""
        members = [decl]
        if decl.is_global:
            members += self.s.members.get(decl.qname, [])
        members.sort(key=lambda d: sort_key_qname(d.qname))
        return members

    def element_value(self, decl, owner):
        choices = self.element_choices(decl)
        if decl.is_global:
            owner = "Exi_%s" % self.tag(decl.qname[0])
        if len(choices) == 1 and not decl.abstract:
            return self.value_of(decl.type, owner, decl.qname[1])
        key = id(decl)
        if key not in self.groups:
            tag = self.tag(decl.qname[0])
            g = GroupModel(self.unique("Exi_%s_%sGroup" % (tag, decl.qname[1])), decl)
            self.groups[key] = g
            self.group_list.append(g)
            for m in choices:
                v = None if m.abstract else self.value_of(m.type, "Exi_%s" % self.tag(m.qname[0]), m.qname[1])
                g.members.append((m, v))
        return Value("Group", group=self.groups[key])

    # --- complex types -------------------------------------------------------------

    def type_model(self, ct):
        if id(ct) in self.types:
            return self.types[id(ct)]
        if ct.qname:
            tag, name = self.tag(ct.qname[0]), ct.qname[1]
        else:
            tag, name = self.tag(ct.schema["tns"]), ct.owner
        tm = TypeModel(self.unique("Exi_%s_%s" % (tag, name)), ct)
        self.types[id(ct)] = tm
        self._build_fields(tm)
        self._build_grammar(tm)
        self.type_list.append(tm)   # dependencies first
        return tm

    def _build_fields(self, tm):
        ct = tm.ct
        attrs = sorted(ct.all_attributes, key=lambda a: sort_key_qname(a.qname))
        names = set()
        for a in attrs:
            f = Field(a.qname[1], "at", a.qname)
            f.min = 1 if a.required else 0
            f.slot = "required" if a.required else "optional"
            f.value = self.simple_value(a.type, tm.cname, a.qname[1])
            if f.value.rep == "String":
                f.string_table = self.string_table(a.qname)
            tm.fields.append(f)
            names.add(f.name)
        if ct.simple_content:
            f = Field("CONTENT", "ch", None)
            f.value = self.simple_value(ct.value_type, tm.cname, "CONTENT")
            tm.fields.append(f)
        # child elements: one field per qname, in order of first appearance
        by_qname = {}
        order = []

        def walk(p):
            if p.kind == "element":
                if p.decl.qname not in by_qname:
                    by_qname[p.decl.qname] = p.decl
                    order.append(p.decl)
            for c in p.children:
                walk(c)
        if ct.content is not None:
            walk(ct.content)
        for decl in order:
            mn, mx = self._occurrences(ct.content, decl.qname)
            name = decl.qname[1]
            if name in names:
                name = name + "_"
            names.add(name)
            f = Field(name, "se", decl.qname)
            f.decls = [decl]
            f.min, f.max = mn, mx
            f.value = self.element_value(decl, tm.cname)
            if self.needs_table(f.value):
                f.string_table = self.string_table(decl.qname)
            if mx == 1:
                f.slot = "required" if mn == 1 else "optional"
            else:
                f.slot = "array"
                key = "%s.%s" % (tm.cname, name)
                if mx == UNBOUNDED or key in self.caps:
                    cap = self.cap(key, "default.array")
                    f.capacity = cap if mx == UNBOUNDED else min(mx, cap)
                else:
                    f.capacity = mx
            tm.fields.append(f)

    def _occurrences(self, p, qname):
        """(min, max) occurrences of `qname` in any content of particle `p`."""
        if p.kind == "element":
            n = 1 if p.decl.qname == qname else 0
            lo, hi = n, n
        elif p.kind == "any":
            lo, hi = 0, 0
        else:
            parts = [self._occurrences(c, qname) for c in p.children]
            if p.kind == "sequence":
                lo = sum(x[0] for x in parts)
                hi = UNBOUNDED if any(x[1] == UNBOUNDED for x in parts) else sum(x[1] for x in parts)
            else:
                lo = min(x[0] for x in parts)
                hi = UNBOUNDED if any(x[1] == UNBOUNDED for x in parts) else max(x[1] for x in parts)
        lo *= p.min
        if hi == 0:
            return lo, 0
        if hi == UNBOUNDED or p.max == UNBOUNDED:
            return lo, UNBOUNDED
        return lo, hi * p.max

    # --- grammar -------------------------------------------------------------------

    def _build_grammar(self, tm):
        ct = tm.ct
        nfa = Nfa()
        field_index = {f.qname: i for i, f in enumerate(tm.fields) if f.event == "se"}
        cur = nfa.node()
        start = cur
        for i, f in enumerate(tm.fields):
            if f.event == "at":
                nxt = nfa.node()
                nfa.edge(cur, (CAT_AT, sort_key_qname(f.qname), "field", i, 0), nxt)
                if f.min == 0:
                    nfa.eps(cur, nxt)
                cur = nxt
        content_first = nfa.count
        for i, f in enumerate(tm.fields):
            if f.event == "ch":
                nxt = nfa.node()
                nfa.edge(cur, (CAT_CH, 0, "field", i, 0), nxt)
                cur = nxt
        counter = [0]
        if ct.content is not None:
            cur = self._particle(nfa, ct.content, cur, tm, field_index, counter)
        end = cur
        content_nodes = set(range(content_first, nfa.count))
        if ct.content is None and not ct.simple_content:
            content_nodes = {end}
        # subset construction
        start_set = nfa.closure({start})
        states = {start_set: 0}
        queue = [start_set]
        tm.states = []
        while queue:
            s = queue.pop(0)
            moves = {}
            for n in s:
                for label, to in nfa.trans.get(n, []):
                    key = label[2:]
                    if key not in moves:
                        moves[key] = [label, set()]
                    elif label[:2] < moves[key][0][:2]:
                        moves[key][0] = label
                    moves[key][1].add(to)
            prods = []
            for key, (label, targets) in moves.items():
                tgt = nfa.closure(targets)
                if tgt not in states:
                    states[tgt] = len(states)
                    queue.append(tgt)
                prods.append([label[0], label[1], label[2], label[3], label[4], states[tgt]])
            if end in s:
                prods.append([CAT_EE, 0, "ee", 0, 0, 0])
            if ct.mixed:
                c = frozenset(n for n in s if n in content_nodes)
                if c:
                    tgt = nfa.closure(c)
                    if tgt not in states:
                        states[tgt] = len(states)
                        queue.append(tgt)
                    prods.append([CAT_CH, 1, "chu", 0, 0, states[tgt]])
            prods.sort(key=lambda p: (p[0], p[1]))
            tm.states.append(prods)
        for prods in tm.states:
            if len(prods) > 250:
                raise GenError("too many productions in %s" % tm.cname)

    def _particle(self, nfa, p, cur, tm, field_index, counter):
        counter[0] += 1
        order = counter[0]
        if p.kind == "element":
            field = field_index[p.decl.qname]
            f = tm.fields[field]
            limit = p.max
            if f.slot == "array" and (limit == UNBOUNDED or limit > f.capacity):
                limit = f.capacity + 1 if limit == UNBOUNDED or limit > f.capacity + 1 else limit
            else:
                limit = p.max

            def once(s):
                t = nfa.node()
                if f.value.rep == "Group":
                    for mi, (m, _) in enumerate(f.value.group.members):
                        nfa.edge(s, (CAT_SE, (order, mi), "field", field, mi), t)
                else:
                    nfa.edge(s, (CAT_SE, (order, 0), "field", field, 0), t)
                return t
            return self._repeat(nfa, cur, p.min, limit, once, p.max == UNBOUNDED and limit == p.max)
        if p.kind == "any":
            def once(s):
                t = nfa.node()
                nfa.edge(s, (CAT_SE_WILD, 0, "wild", 0, 0), t)
                return t
            return self._repeat(nfa, cur, p.min, p.max, once, p.max == UNBOUNDED)
        if p.kind == "sequence":
            def once(s):
                for c in p.children:
                    s = self._particle(nfa, c, s, tm, field_index, counter)
                return s
        else:
            def once(s):
                t = nfa.node()
                for c in p.children:
                    e = self._particle(nfa, c, s, tm, field_index, counter)
                    nfa.eps(e, t)
                return t
        if p.max not in (1, UNBOUNDED) and p.max > 4:
            raise GenError("bounded repeated groups are not supported (%s)" % tm.cname)
        # group bodies are built once per copy; counters give later copies the same order keys
        saved = counter[0]

        def once_keyed(s):
            counter[0] = saved
            return once(s)
        return self._repeat(nfa, cur, p.min, p.max, once_keyed, p.max == UNBOUNDED)

    def _repeat(self, nfa, cur, mn, mx, once, unbounded):
        for _ in range(mn):
            cur = once(cur)
        if unbounded:
            loop = nfa.node()
            nfa.eps(cur, loop)
            e = once(loop)
            nfa.eps(e, loop)
            return loop
        ends = [cur]
        for _ in range(max(0, mx - mn)):
            cur = once(cur)
            ends.append(cur)
        if len(ends) == 1:
            return cur
        out = nfa.node()
        for e in ends:
            nfa.eps(e, out)
        return out


class Nfa:
    def __init__(self):
        self.count = 0
        self.trans = {}
        self.epsilon = {}

    def node(self):
        self.count += 1
        return self.count - 1

    def edge(self, a, label, b):
        self.trans.setdefault(a, []).append((label, b))

    def eps(self, a, b):
        self.epsilon.setdefault(a, set()).add(b)

    def closure(self, nodes):
        out = set(nodes)
        stack = list(nodes)
        while stack:
            n = stack.pop()
            for m in self.epsilon.get(n, ()):
                if m not in out:
                    out.add(m)
                    stack.append(m)
        return frozenset(out)
