// SOAP envelopes as plain trees: libxml2 reads them (no network, no entity
// expansion, no document type, bounded size and depth), the rest of the library
// walks the copy by local names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/onvif_client.h"

namespace zeb::onvif {

struct Element {
    std::string ns;                                               // namespace URI
    std::string name;                                             // local name
    std::string text;                                             // the element's own text, trimmed
    std::vector<std::pair<std::string, std::string>> attributes;  // local name, value
    std::vector<Element> children;

    const Element* Child(std::string_view local) const;
    std::vector<const Element*> Children(std::string_view local) const;
    // The first descendant (depth first, this element excluded) of that local name.
    const Element* Find(std::string_view local) const;
    // Every descendant of that local name, in document order.
    std::vector<const Element*> FindAll(std::string_view local) const;
    // The text of the first descendant of that name; "" when there is none.
    std::string FindText(std::string_view local) const;
    std::string Attribute(std::string_view local) const;
};

struct EnvelopeLimits {
    std::size_t maxBytes = 1024 * 1024;
    int maxDepth = 48;
    std::size_t maxElements = 20000;
};

struct Envelope {
    Element header;  // empty when the envelope has none
    Element body;
};

// kOk, kErrTooLarge or kErrMalformed (with the reason in *why).
int ParseEnvelope(std::string_view text, const EnvelopeLimits& limits, Envelope* out,
                  std::string* why);

// The SOAP fault in a body, when there is one: its reason and subcodes. The
// camera's texts are cleaned and cut.
struct SoapFault {
    std::string code, subcode, reason;
};
bool FindFault(const Element& body, SoapFault* fault);

// The fault as a status: a refusal of the credentials is kErrAuth, any other kErrFault.
Status FaultStatus(const SoapFault& fault);

}  // namespace zeb::onvif
