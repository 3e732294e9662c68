"""XML Schema reader: the subset of XSD 1.0 the V2G message schemas use.

Builds a model of global elements, named and anonymous types, attribute uses,
content particles and substitution groups for a set of schema files that
import each other.
"""

import os
import xml.etree.ElementTree as ET

XS = "http://www.w3.org/2001/XMLSchema"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
UNBOUNDED = -1


def xs(tag):
    return "{%s}%s" % (XS, tag)


class SchemaError(Exception):
    pass


class ElementDecl:
    def __init__(self, qname, type_ref, is_global, abstract=False, subst_head=None, schema=None):
        self.qname = qname          # (uri, local)
        self.type_ref = type_ref    # qname of the type or an anonymous type object
        self.is_global = is_global
        self.abstract = abstract
        self.subst_head = subst_head
        self.schema = schema
        self.type = None            # resolved type


class AttributeUse:
    def __init__(self, qname, type_ref, required):
        self.qname = qname
        self.type_ref = type_ref
        self.required = required
        self.type = None


class Particle:
    """kind: 'element' (decl), 'sequence'/'choice' (children), 'any' (namespace)."""

    def __init__(self, kind, min_occurs=1, max_occurs=1, decl=None, children=None, namespace=None):
        self.kind = kind
        self.min = min_occurs
        self.max = max_occurs
        self.decl = decl
        self.children = children or []
        self.namespace = namespace


class SimpleType:
    def __init__(self, qname, base_ref=None, facets=None, builtin=None):
        self.qname = qname          # None for anonymous
        self.base_ref = base_ref
        self.base = None
        self.facets = facets or {}
        self.builtin = builtin      # local name of the built-in type when it is one


class ComplexType:
    def __init__(self, qname, schema):
        self.qname = qname
        self.schema = schema
        self.abstract = False
        self.mixed = False
        self.derivation = None      # 'extension' / 'restriction' / None
        self.base_ref = None
        self.attributes = []        # own attribute uses
        self.particle = None        # own content particle
        self.simple_content = False
        self.simple_base_ref = None # simple content: the base (simple or complex) type
        self.resolved = False
        # resolved
        self.all_attributes = []
        self.content = None
        self.value_type = None      # simple content value type


BUILTIN_BASES = {
    "anySimpleType": None,
    "string": "anySimpleType", "normalizedString": "string", "token": "normalizedString",
    "language": "token", "Name": "token", "NCName": "Name", "ID": "NCName", "IDREF": "NCName",
    "ENTITY": "NCName", "NMTOKEN": "token", "anyURI": "anySimpleType", "QName": "anySimpleType",
    "boolean": "anySimpleType", "base64Binary": "anySimpleType", "hexBinary": "anySimpleType",
    "decimal": "anySimpleType", "integer": "decimal", "nonPositiveInteger": "integer",
    "negativeInteger": "nonPositiveInteger", "long": "integer", "int": "long", "short": "int",
    "byte": "short", "nonNegativeInteger": "integer", "unsignedLong": "nonNegativeInteger",
    "unsignedInt": "unsignedLong", "unsignedShort": "unsignedInt", "unsignedByte": "unsignedShort",
    "positiveInteger": "nonNegativeInteger", "float": "anySimpleType", "double": "anySimpleType",
    "dateTime": "anySimpleType", "date": "anySimpleType", "time": "anySimpleType",
    "duration": "anySimpleType",
}

BUILTIN_BOUNDS = {
    "long": (-(1 << 63), (1 << 63) - 1), "int": (-(1 << 31), (1 << 31) - 1),
    "short": (-32768, 32767), "byte": (-128, 127),
    "unsignedLong": (0, (1 << 64) - 1), "unsignedInt": (0, (1 << 32) - 1),
    "unsignedShort": (0, 65535), "unsignedByte": (0, 255),
    "nonNegativeInteger": (0, None), "positiveInteger": (1, None),
    "nonPositiveInteger": (None, 0), "negativeInteger": (None, -1),
}


class SchemaSet:
    """All declarations reachable from one entry schema file."""

    def __init__(self, entry_files):
        self.files = []             # absolute paths in load order
        self.elements = {}          # qname -> global ElementDecl
        self.types = {}             # qname -> SimpleType/ComplexType
        self.all_decls = []         # every element declaration (global and local)
        self.complex_types = []     # every complex type, named and anonymous, in load order
        self.simple_types = []
        for name in BUILTIN_BASES:
            self.types[(XS, name)] = SimpleType((XS, name), builtin=name)
        for path in entry_files:
            self._load(os.path.abspath(path))
        self._resolve()

    # --- loading -------------------------------------------------------------------

    def _load(self, path):
        if path in self.files:
            return
        self.files.append(path)
        prefixes = {}
        for event, item in ET.iterparse(path, events=("start-ns",)):
            prefix, uri = item
            prefixes.setdefault(prefix, uri)
        root = ET.parse(path).getroot()
        schema = {
            "path": path,
            "tns": root.get("targetNamespace", ""),
            "elementQualified": root.get("elementFormDefault") == "qualified",
            "attributeQualified": root.get("attributeFormDefault") == "qualified",
            "prefixes": prefixes,
        }
        for child in root:
            if child.tag == xs("import") or child.tag == xs("include"):
                location = child.get("schemaLocation")
                self._load(os.path.normpath(os.path.join(os.path.dirname(path), location)))
        for child in root:
            tag = child.tag
            if tag == xs("element"):
                decl = self._element(child, schema, True)
                self.elements[decl.qname] = decl
            elif tag == xs("complexType"):
                ct = self._complex_type(child, schema, (schema["tns"], child.get("name")))
                self.types[ct.qname] = ct
            elif tag == xs("simpleType"):
                st = self._simple_type(child, schema, (schema["tns"], child.get("name")))
                self.types[st.qname] = st
            elif tag in (xs("import"), xs("include"), xs("annotation")):
                pass
            elif isinstance(tag, str):
                raise SchemaError("%s: unsupported top-level %s" % (path, tag))

    def _qname(self, text, schema):
        if ":" in text:
            prefix, local = text.split(":", 1)
        else:
            prefix, local = "", text
        if prefix not in schema["prefixes"]:
            if prefix == "":
                return ("", local)
            raise SchemaError("unknown prefix %s in %s" % (prefix, schema["path"]))
        return (schema["prefixes"][prefix], local)

    def _occurs(self, node):
        mn = int(node.get("minOccurs", "1"))
        mx = node.get("maxOccurs", "1")
        mx = UNBOUNDED if mx == "unbounded" else int(mx)
        return mn, mx

    def _element(self, node, schema, is_global):
        if node.get("ref"):
            raise SchemaError("ref where a declaration was expected")
        name = node.get("name")
        uri = schema["tns"] if (is_global or schema["elementQualified"]
                                or node.get("form") == "qualified") else ""
        type_ref = None
        if node.get("type"):
            type_ref = self._qname(node.get("type"), schema)
        for child in node:
            if child.tag == xs("complexType"):
                type_ref = self._complex_type(child, schema, None, owner=name)
            elif child.tag == xs("simpleType"):
                type_ref = self._simple_type(child, schema, None)
        if type_ref is None:
            type_ref = (XS, "anyType")
        head = self._qname(node.get("substitutionGroup"), schema) if node.get("substitutionGroup") else None
        decl = ElementDecl((uri, name), type_ref, is_global, node.get("abstract") == "true", head, schema)
        self.all_decls.append(decl)
        return decl

    def _simple_type(self, node, schema, qname):
        restriction = node.find(xs("restriction"))
        if restriction is None:
            raise SchemaError("only restriction simple types are supported (%s)" % (qname,))
        base_ref = restriction.get("base")
        base_ref = self._qname(base_ref, schema) if base_ref else restriction.find(xs("simpleType"))
        if not isinstance(base_ref, tuple):
            base_ref = self._simple_type(base_ref, schema, None)
        facets = {}
        for facet in restriction:
            tag = facet.tag.split("}")[1] if isinstance(facet.tag, str) else ""
            if tag == "enumeration":
                facets.setdefault("enumeration", []).append(facet.get("value"))
            elif tag in ("length", "minLength", "maxLength", "minInclusive", "maxInclusive",
                         "minExclusive", "maxExclusive", "totalDigits", "fractionDigits"):
                facets[tag] = int(facet.get("value"))
            elif tag == "pattern":
                raise SchemaError("pattern facets are not supported (%s)" % (qname,))
        st = SimpleType(qname, base_ref, facets)
        self.simple_types.append(st)
        return st

    def _complex_type(self, node, schema, qname, owner=None):
        ct = ComplexType(qname, schema)
        ct.owner = owner
        ct.abstract = node.get("abstract") == "true"
        ct.mixed = node.get("mixed") == "true"
        self.complex_types.append(ct)
        body = node
        for child in node:
            if child.tag == xs("complexContent"):
                if child.get("mixed") == "true":
                    ct.mixed = True
                deriv = [c for c in child if c.tag in (xs("extension"), xs("restriction"))][0]
                ct.derivation = deriv.tag.split("}")[1]
                ct.base_ref = self._qname(deriv.get("base"), schema)
                body = deriv
            elif child.tag == xs("simpleContent"):
                deriv = [c for c in child if c.tag in (xs("extension"), xs("restriction"))][0]
                if deriv.tag != xs("extension"):
                    raise SchemaError("simple content restriction is not supported")
                ct.simple_content = True
                ct.simple_base_ref = self._qname(deriv.get("base"), schema)
                body = deriv
        for child in body:
            if child.tag in (xs("sequence"), xs("choice"), xs("all")):
                if child.tag == xs("all"):
                    raise SchemaError("xs:all is not supported")
                ct.particle = self._group(child, schema)
            elif child.tag == xs("attribute"):
                ct.attributes.append(self._attribute(child, schema))
            elif child.tag == xs("anyAttribute"):
                raise SchemaError("anyAttribute is not supported")
        return ct

    def _attribute(self, node, schema):
        if node.get("ref"):
            raise SchemaError("attribute references are not supported")
        name = node.get("name")
        qualified = node.get("form") == "qualified" or (node.get("form") is None and schema["attributeQualified"])
        uri = schema["tns"] if qualified else ""
        type_ref = self._qname(node.get("type"), schema) if node.get("type") else None
        inline = node.find(xs("simpleType"))
        if inline is not None:
            type_ref = self._simple_type(inline, schema, None)
        if type_ref is None:
            type_ref = (XS, "anySimpleType")
        return AttributeUse((uri, name), type_ref, node.get("use") == "required")

    def _group(self, node, schema):
        mn, mx = self._occurs(node)
        kind = node.tag.split("}")[1]
        children = []
        for child in node:
            if child.tag == xs("element"):
                cmn, cmx = self._occurs(child)
                if child.get("ref"):
                    decl = ("ref", self._qname(child.get("ref"), schema))
                else:
                    decl = self._element(child, schema, False)
                children.append(Particle("element", cmn, cmx, decl=decl))
            elif child.tag in (xs("sequence"), xs("choice")):
                children.append(self._group(child, schema))
            elif child.tag == xs("any"):
                cmn, cmx = self._occurs(child)
                ns = child.get("namespace", "##any")
                if ns not in ("##any", "##other"):
                    raise SchemaError("wildcard namespace lists are not supported")
                children.append(Particle("any", cmn, cmx, namespace=ns))
            elif child.tag == xs("annotation") or not isinstance(child.tag, str):
                pass
            else:
                raise SchemaError("unsupported particle %s" % child.tag)
        return Particle(kind, mn, mx, children=children)

    # --- resolution ----------------------------------------------------------------

    def type_of(self, ref):
        if isinstance(ref, tuple):
            if ref not in self.types:
                raise SchemaError("unknown type %s" % (ref,))
            return self.types[ref]
        return ref

    def _resolve(self):
        for st in list(self.types.values()) + self.simple_types:
            if isinstance(st, SimpleType) and st.base_ref is not None:
                st.base = self.type_of(st.base_ref)
        for decl in self.all_decls:
            decl.type = self.type_of(decl.type_ref)
        for ct in self.complex_types:
            self._resolve_complex(ct)
        self.members = {}           # head qname -> member decls (transitive, direct first)
        for decl in self.elements.values():
            head = decl.subst_head
            while head is not None:
                self.members.setdefault(head, []).append(decl)
                head = self.elements[head].subst_head

    def _resolve_particle(self, particle):
        if particle is None:
            return
        if particle.kind == "element" and isinstance(particle.decl, tuple):
            if particle.decl[1] not in self.elements:
                raise SchemaError("unknown element %s" % (particle.decl[1],))
            particle.decl = self.elements[particle.decl[1]]
        for child in particle.children:
            self._resolve_particle(child)

    def _resolve_complex(self, ct):
        if ct.resolved:
            return
        ct.resolved = True
        self._resolve_particle(ct.particle)
        for attr in ct.attributes:
            attr.type = self.type_of(attr.type_ref)
        attrs = list(ct.attributes)
        content = ct.particle
        if ct.simple_content:
            base = self.type_of(ct.simple_base_ref)
            if isinstance(base, ComplexType):
                self._resolve_complex(base)
                attrs = base.all_attributes + attrs
                ct.value_type = base.value_type
            else:
                ct.value_type = base
        elif ct.base_ref is not None and ct.base_ref != (XS, "anyType"):
            base = self.type_of(ct.base_ref)
            self._resolve_complex(base)
            if ct.derivation == "extension":
                merged = {a.qname: a for a in base.all_attributes}
                for a in attrs:
                    merged[a.qname] = a
                attrs = list(merged.values())
                if base.content is not None and content is not None:
                    content = Particle("sequence", 1, 1, children=[base.content, content])
                elif content is None:
                    content = base.content
            else:
                merged = {a.qname: a for a in base.all_attributes}
                for a in attrs:
                    merged[a.qname] = a
                attrs = list(merged.values())
        ct.all_attributes = attrs
        ct.content = content
