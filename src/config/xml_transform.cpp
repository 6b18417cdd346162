// XmlDocument::transformNodeToObject on libxslt, with every file and network
// access of the stylesheet forbidden.
#include <libxml/tree.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstring>
#include <memory>

#include "config/xml_document.h"

namespace zeb::config {

namespace {

constexpr char kXslNamespace[] = "http://www.w3.org/1999/XSL/Transform";

// xsl:import and xsl:include would be read at stylesheet parse time, before the
// transformation's own security preferences apply.
bool ImportsOtherFiles(const xmlNode* node) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (node->ns != nullptr && node->ns->href != nullptr &&
            std::strcmp(reinterpret_cast<const char*>(node->ns->href), kXslNamespace) == 0) {
            const char* name = reinterpret_cast<const char*>(node->name);
            if (std::strcmp(name, "import") == 0 || std::strcmp(name, "include") == 0) return true;
        }
        if (ImportsOtherFiles(node->children)) return true;
    }
    return false;
}

void Silent(void*, const char*, ...) {}

struct StylesheetDeleter {
    void operator()(xsltStylesheet* s) const { xsltFreeStylesheet(s); }
};
struct ContextDeleter {
    void operator()(xsltTransformContext* c) const { xsltFreeTransformContext(c); }
};
struct PrefsDeleter {
    void operator()(xsltSecurityPrefs* p) const { xsltFreeSecurityPrefs(p); }
};
struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::unique_ptr<xsltSecurityPrefs, PrefsDeleter> ForbidAll() {
    std::unique_ptr<xsltSecurityPrefs, PrefsDeleter> prefs(xsltNewSecurityPrefs());
    if (!prefs) return prefs;
    for (auto option :
         {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
          XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK}) {
        if (xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid) != 0) return nullptr;
    }
    return prefs;
}

}  // namespace

bool XmlDocument::transformNodeToObject(const XmlDocument& stylesheet, XmlDocument& target) const {
    if (doc_ == nullptr || xmlDocGetRootElement(doc_) == nullptr || stylesheet.doc_ == nullptr ||
        xmlDocGetRootElement(stylesheet.doc_) == nullptr)
        return false;
    if (ImportsOtherFiles(xmlDocGetRootElement(stylesheet.doc_))) return false;

    // The stylesheet takes its document over; it works on a copy.
    xmlDoc* styleDoc = xmlCopyDoc(stylesheet.doc_, 1);
    if (styleDoc == nullptr) return false;
    styleDoc->_private = nullptr;
    std::unique_ptr<xsltStylesheet, StylesheetDeleter> style(xsltParseStylesheetDoc(styleDoc));
    if (!style) {
        xmlFreeDoc(styleDoc);
        return false;
    }
    if (style->errors != 0) return false;

    auto prefs = ForbidAll();
    if (!prefs) return false;
    std::unique_ptr<xsltTransformContext, ContextDeleter> ctxt(
        xsltNewTransformContext(style.get(), doc_));
    if (!ctxt || xsltSetCtxtSecurityPrefs(prefs.get(), ctxt.get()) != 0) return false;
    xsltSetTransformErrorFunc(ctxt.get(), nullptr, Silent);

    std::unique_ptr<xmlDoc, DocDeleter> result(
        xsltApplyStylesheetUser(style.get(), doc_, nullptr, nullptr, nullptr, ctxt.get()));
    if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED)
        return false;

    xmlChar* out = nullptr;
    int outLen = 0;
    if (xsltSaveResultToString(&out, &outLen, result.get(), style.get()) != 0 || out == nullptr) {
        if (out != nullptr) xmlFree(out);
        return false;
    }
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(outLen));
    xmlFree(out);

    // The serialised output keeps the stylesheet's indentation, so blanks are kept.
    XmlDocument parsed;
    if (!parsed.Parse(text, nullptr, true)) return false;
    xmlDoc* doc = parsed.doc_;
    parsed.doc_ = nullptr;
    if (doc->encoding != nullptr) xmlFree(const_cast<xmlChar*>(doc->encoding));
    doc->encoding = doc_->encoding != nullptr ? xmlStrdup(doc_->encoding) : nullptr;
    target.Replace(doc);
    return true;
}

}  // namespace zeb::config
