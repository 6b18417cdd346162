#include "onvif/envelope.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

#include "platform/text_rules.h"

namespace zeb::onvif {

namespace {

constexpr std::string_view kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::size_t kMaxFaultText = 200;

std::string_view Trim(std::string_view s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string Chars(const xmlChar* s) {
    return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

struct Copier {
    const EnvelopeLimits& limits;
    std::size_t elements = 0;
    std::string why;

    bool Copy(xmlNode* node, Element* out, int depth) {
        if (depth > limits.maxDepth) return Fail("nested too deeply");
        if (++elements > limits.maxElements) return Fail("too many elements");
        out->name = Chars(node->name);
        if (node->ns != nullptr) out->ns = Chars(node->ns->href);
        for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
            xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
            out->attributes.emplace_back(Chars(a->name), Chars(value));
            xmlFree(value);
        }
        std::string text;
        for (xmlNode* c = node->children; c != nullptr; c = c->next) {
            if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
                text += Chars(c->content);
            } else if (c->type == XML_ELEMENT_NODE) {
                out->children.emplace_back();
                if (!Copy(c, &out->children.back(), depth + 1)) return false;
            } else if (c->type == XML_ENTITY_REF_NODE || c->type == XML_ENTITY_NODE) {
                return Fail("entity reference");
            }
        }
        out->text = std::string(Trim(text));
        return true;
    }
    bool Fail(const char* reason) {
        why = reason;
        return false;
    }
};

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

const Element* Element::Child(std::string_view local) const {
    for (const Element& c : children)
        if (c.name == local) return &c;
    return nullptr;
}

std::vector<const Element*> Element::Children(std::string_view local) const {
    std::vector<const Element*> out;
    for (const Element& c : children)
        if (c.name == local) out.push_back(&c);
    return out;
}

const Element* Element::Find(std::string_view local) const {
    for (const Element& c : children) {
        if (c.name == local) return &c;
        if (const Element* deeper = c.Find(local)) return deeper;
    }
    return nullptr;
}

std::vector<const Element*> Element::FindAll(std::string_view local) const {
    std::vector<const Element*> out;
    for (const Element& c : children) {
        if (c.name == local) out.push_back(&c);
        auto deeper = c.FindAll(local);
        out.insert(out.end(), deeper.begin(), deeper.end());
    }
    return out;
}

std::string Element::FindText(std::string_view local) const {
    const Element* e = Find(local);
    return e != nullptr ? e->text : std::string();
}

std::string Element::Attribute(std::string_view local) const {
    for (const auto& [key, value] : attributes)
        if (key == local) return value;
    return {};
}

int ParseEnvelope(std::string_view text, const EnvelopeLimits& limits, Envelope* out,
                  std::string* why) {
    auto fail = [&](int code, const char* reason) {
        if (why != nullptr) *why = reason;
        return code;
    };
    if (text.size() > limits.maxBytes) return fail(kErrTooLarge, "envelope too large");
    if (text.empty()) return fail(kErrMalformed, "empty answer");
    // Envelopes never need a document type: refusing it shuts out entity
    // declarations, external entities and their expansion.
    if (text.find("<!DOCTYPE") != std::string_view::npos ||
        text.find("<!ENTITY") != std::string_view::npos)
        return fail(kErrMalformed, "document type or entity declaration");
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(
        text.data(), static_cast<int>(text.size()), nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    if (!doc) return fail(kErrMalformed, "not well-formed XML");
    if (doc->intSubset != nullptr || doc->extSubset != nullptr)
        return fail(kErrMalformed, "document type or entity declaration");
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || Chars(root->name) != "Envelope" || root->ns == nullptr)
        return fail(kErrMalformed, "not a SOAP envelope");
    const std::string ns = Chars(root->ns->href);
    if (ns != kSoap12 && ns != kSoap11) return fail(kErrMalformed, "not a SOAP envelope");
    Copier copier{limits, 0, {}};
    Element envelope;
    if (!copier.Copy(root, &envelope, 0)) {
        if (why != nullptr) *why = copier.why;
        return kErrMalformed;
    }
    const Element* body = envelope.Child("Body");
    if (body == nullptr || body->ns != ns)
        return fail(kErrMalformed, "SOAP envelope without a body");
    Envelope result;
    if (const Element* header = envelope.Child("Header")) result.header = *header;
    result.body = *body;
    *out = std::move(result);
    return kOk;
}

bool FindFault(const Element& body, SoapFault* fault) {
    const Element* f = body.Child("Fault");
    if (f == nullptr) return false;
    SoapFault result;
    if (const Element* code = f->Child("Code")) {  // SOAP 1.2
        result.code = code->FindText("Value");
        std::string sub;
        for (const Element* s = code->Child("Subcode"); s != nullptr; s = s->Child("Subcode"))
            if (const Element* v = s->Child("Value")) sub = v->text;
        result.subcode = sub;
        if (const Element* reason = f->Child("Reason")) result.reason = reason->FindText("Text");
    } else {  // SOAP 1.1
        result.code = f->FindText("faultcode");
        result.reason = f->FindText("faultstring");
    }
    result.code = platform::CleanCameraText(result.code, kMaxFaultText);
    result.subcode = platform::CleanCameraText(result.subcode, kMaxFaultText);
    result.reason = platform::CleanCameraText(result.reason, kMaxFaultText);
    if (fault != nullptr) *fault = std::move(result);
    return true;
}

Status FaultStatus(const SoapFault& fault) {
    const std::string codes = fault.code + " " + fault.subcode;
    for (const char* refusal : {"NotAuthorized", "FailedAuthentication", "InvalidSecurity"}) {
        if (codes.find(refusal) != std::string::npos)
            return {kErrAuth, "camera refused the credentials (" +
                                  (fault.subcode.empty() ? fault.code : fault.subcode) + ")"};
    }
    std::string reason = "camera answered a SOAP fault";
    if (!fault.reason.empty()) reason += ": " + fault.reason;
    const std::string& code = fault.subcode.empty() ? fault.code : fault.subcode;
    if (!code.empty()) reason += " (" + code + ")";
    return {kErrFault, reason};
}

}  // namespace zeb::onvif
