// An administration document held in memory, as the tests of the
// administration tools read and edit the documents a tool writes and
// reads: the installation element, option sets and their parameters, the
// queued actions, the error, and the text written back. Setters answer
// false when the node is missing or the library refuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/lib/adm/dbadm_xml.h"
#include "logic/lib/xml/xml.h"

class DbadmDoc {
 public:
  // `error` gets the parser's text when the document does not parse.
  explicit DbadmDoc(const std::string& text, std::string* error = nullptr) : context_(xmlCreateContext(0)) {
    char e[XML_ERROR_TEXT_SIZE] = "";
    top_ = xmlReadBuffer(text.data(), static_cast<int32_t>(text.size()), e, context_);
    if (error) *error = e;
    for (XmlNode* n = top_; n && !installation_; n = xmlGetRSib(n)) installation_ = xmlFindFirst(n, "RDBMS_INSTALLATION");
  }
  ~DbadmDoc() { xmlDeleteContext(context_); }
  DbadmDoc(const DbadmDoc&) = delete;
  DbadmDoc& operator=(const DbadmDoc&) = delete;

  bool ok() const { return installation_ != nullptr; }
  XmlContext* context() { return context_; }
  XmlNode* top() { return top_; }
  XmlNode* installation() { return installation_; }
  XmlNode* set(int id) {
    return dbadmGetChildNodeByAttributeValue(installation_, "OPTION_SET", "ID", std::to_string(id).c_str());
  }
  XmlNode* param(int id, const char* element, const char* name) {
    return dbadmGetChildNodeByAttributeValue(set(id), element, "NAME", name);
  }
  // The attribute's value, "<none>" when the node or the attribute is missing.
  static std::string attr(XmlNode* n, const char* name) {
    const char* v = n ? xmlGetAttributeValue(n, name) : nullptr;
    return v ? v : "<none>";
  }
  std::string installation_attr(const char* name) { return attr(installation_, name); }
  // The reported error: empty when none was reported.
  std::string error_code() { return reported("ERROR_CODE"); }
  std::string error_message() { return reported("ERROR_MESSAGE"); }
  bool set_attr(XmlNode* n, const char* name, const std::string& value) {
    return n && xmlSetAttribute(n, name, value.c_str(), context_) == 0;
  }
  // A parameter's attribute in both option sets.
  bool both(const char* element, const char* name, const char* attribute, const std::string& value) {
    bool done = true;
    for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) done &= set_attr(param(s, element, name), attribute, value);
    return done;
  }
  // The option set `id` CURRENT, the other not.
  bool choose(int id) {
    bool done = true;
    for (int s : {DBADM_OS_LOCAL, DBADM_OS_REMOTE}) done &= set_attr(set(s), "CURRENT", s == id ? "TRUE" : "FALSE");
    return done;
  }
  // The queued actions, in order.
  bool actions(const std::vector<std::string>& names) {
    XmlNode* a = xmlFindFirst(installation_, "ACTION");
    if (!a) return false;
    while (xmlGetNumAttributes(a) > 0) xmlDeleteAttribute(a, xmlGetAttributeNameValue(a, 0), context_);
    bool done = true;
    for (const std::string& n : names) done &= set_attr(a, n.c_str(), "");
    return done;
  }
  // A FILEINFO of a storage parameter of the set.
  bool add_file(int id, const char* key, const std::string& path, int megabytes) {
    XmlNode* p = param(id, "STORAGE_PARAMETER", key);
    XmlNode* f = p ? xmlNewElement("FILEINFO", p, context_) : nullptr;
    return f && set_attr(f, "VALID", "TRUE") && set_attr(f, "VALUE", path) &&
           set_attr(f, "SIZE", std::to_string(megabytes));
  }
  // The children of the set named `element`.
  int count(int id, const char* element) {
    int n = 0;
    for (XmlNode* c = xmlGetFChild(set(id)); c; c = xmlGetRSib(c))
      if (xmlGetNameValue(c) && std::string(xmlGetNameValue(c)) == element) ++n;
    return n;
  }
  std::string text() {
    std::vector<char> buf(1 << 20);
    int32_t n = xmlWriteBuffer(buf.data(), static_cast<int32_t>(buf.size()), top_, nullptr, 1);
    return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
  }

 private:
  std::string reported(const char* name) {
    const std::string v = attr(installation_ ? xmlFindFirst(installation_, "DB_ERROR") : nullptr, name);
    return v == "<none>" ? std::string() : v;
  }

  XmlContext* context_;
  XmlNode* top_ = nullptr;
  XmlNode* installation_ = nullptr;
};
