// XML reader: drives the expat parser and builds node trees in its
// callbacks, from a memory buffer or from an XmlStream; a stream read stops
// at the declaration of a following document and leaves the stream there.
#include <expat.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/xml/xml_int.h"

namespace {

constexpr int kStackEntries = 256;    // entry 0 is the pseudo-root
constexpr int32_t kWorkSize = 10240;  // inline text buffer and conversion buffers
constexpr int kStreamPiece = 4096;

const char kNoStack[] = "No more stack entries available";
const char kNoValue[] = "No attribute value supplied";
const char kConversion[] = "Conversion to LOCAL failed";
// A processing instruction whose target and data do not fit the work buffer.
const char kPiTooLong[] = "Processing instruction too long";

struct SpaceEntry {
  XmlNode* element;
  int saved_mode;
  SpaceEntry* next;
};

struct ParseState {
  XmlContext* context;
  int sp;  // stack pointer: entries in use
  XmlNode* stack[kStackEntries];
  XmlNode* pending;  // data node being collected
  char inline_text[kWorkSize];
  char* text;  // current text buffer
  size_t capacity;
  size_t used;
  const char* error;   // builder message, or null
  int mode;            // whitespace mode
  SpaceEntry* spaces;  // xml:space stack
  XmlTextConverter converter;
  XML_Parser parser;
  bool stopped;     // the parse was stopped by the builder
  bool root_ended;  // the document's root element has ended
};

// Expat's memory comes from the base allocator (tracked blocks of the
// default pool).
void* expat_malloc(size_t size) {
  if (size > 0x7FFF0000u) return nullptr;
  return mal_allocater(static_cast<int32_t>(size), MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr);
}
void* expat_realloc(void* data, size_t size) {
  if (size > 0x7FFF0000u) return nullptr;
  if (!data) return expat_malloc(size);
  return mal_realloc(data, static_cast<int32_t>(size));
}
void expat_free(void* data) { mal_free(data); }
const XML_Memory_Handling_Suite kExpatMemory = {expat_malloc, expat_realloc, expat_free};

void stop(ParseState* st, const char* error) {
  if (error && !st->error) st->error = error;
  if (!st->stopped) {
    st->stopped = true;
    XML_StopParser(st->parser, XML_FALSE);
  }
}

// Converted text: either the source itself (no converter) or the work
// buffer / an allocated one. Owns what it allocated.
struct Converted {
  char local[kWorkSize];
  char* heap = nullptr;
  const char* bytes = nullptr;
  uint32_t length = 0;
  ~Converted() {
    if (heap) mal_free(heap);
  }
  // Converts a zero-terminated text of the given length; the destination
  // holds twice the source and one byte, at least the work size.
  bool convert(XmlTextConverter converter, const char* source, size_t source_length) {
    if (!converter) {
      bytes = source;
      length = static_cast<uint32_t>(source_length);
      return source_length <= 0x7FFF0000u;
    }
    size_t need = 2 * source_length + 1;
    char* dest = local;
    size_t size = sizeof(local);
    if (need > size) {
      if (need > 0x7FFF0000u) return false;
      heap = static_cast<char*>(mal_allocater(static_cast<int32_t>(need), MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
      if (!heap) return false;
      dest = heap;
      size = need;
    }
    int n = converter(dest, source, static_cast<int32_t>(size));
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    dest[n] = 0;
    bytes = dest;
    length = static_cast<uint32_t>(n);
    return true;
  }
};

// The attributes of an element being started, appended in document order.
// Expat refuses a name given twice, so without a converter each attribute
// is appended at once. A converter may turn two names into one; then, as
// when an attribute is set, the later value replaces the earlier. The names
// so far are searched through an index once there are more than a few, so
// that an element with many attributes is read in linear time.
class NewAttributes {
 public:
  NewAttributes(XmlContext* context, XmlNode* element, bool names_may_meet)
      : context_(context), head_(&element->attr), tail_(&element->attr), names_may_meet_(names_may_meet) {}
  // 0, or -1 when memory runs out; *added tells whether the name was new.
  int add(const Converted& name, const Converted& value, bool* added) {
    if (names_may_meet_) {
      if (XmlAttribute* same = find(std::string_view(name.bytes, name.length))) {
        *added = false;
        return xml_replace_attribute_value(context_, same, value.bytes, value.length);
      }
    }
    XmlAttribute* a = xml_append_attribute(context_, tail_, name.bytes, name.length, value.bytes, value.length);
    if (!a) return -1;
    tail_ = &a->next;
    if (names_may_meet_) {
      if (!index_.empty() || ++count_ > kScanned) index(a);
    }
    *added = true;
    return 0;
  }

 private:
  static constexpr int kScanned = 8;  // names searched one by one up to this many

  XmlAttribute* find(std::string_view name) {
    if (!index_.empty()) {
      auto at = index_.find(name);
      return at == index_.end() ? nullptr : at->second;
    }
    for (XmlAttribute* a = *head_; a; a = a->next)
      if (name == a->name) return a;
    return nullptr;
  }
  // Enters a into the index; the first time, every name so far.
  void index(XmlAttribute* a) {
    if (index_.empty())
      for (XmlAttribute* b = *head_; b != a; b = b->next) index_.emplace(b->name, b);
    index_.emplace(a->name, a);
  }
  XmlContext* context_;
  XmlAttribute** head_;  // the element's link to its first attribute
  XmlAttribute** tail_;  // the null link that ends the list
  bool names_may_meet_;
  int count_ = 0;
  std::unordered_map<std::string_view, XmlAttribute*> index_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void reset_text(ParseState* st) {
  if (st->text != st->inline_text) mal_free(st->text);
  st->text = st->inline_text;
  st->capacity = sizeof(st->inline_text);
  st->used = 0;
}

void flush_text(ParseState* st) {
  if (st->pending) {
    XmlNode* node = st->pending;
    st->pending = nullptr;
    char* t = st->text;
    size_t n = st->used;
    if (st->mode == XML_WS_COLLAPSE) {
      size_t out = 0;
      bool space = false;
      for (size_t i = 0; i < n; ++i) {
        if (is_space(t[i])) {
          space = out > 0;
        } else {
          if (space) t[out++] = ' ';
          space = false;
          t[out++] = t[i];
        }
      }
      n = out;
    }
    t[n] = 0;
    Converted c;
    if (!c.convert(st->converter, t, n)) {
      stop(st, kConversion);
    } else {
      node->text = xml_intern(st->context, c.bytes, c.length);
      if (!node->text) stop(st, nullptr);
    }
  }
  reset_text(st);
}

bool append_text(ParseState* st, const char* bytes, size_t n) {
  if (st->capacity - st->used <= n) {
    size_t cap = st->capacity;
    while (cap <= st->used + n) cap *= 2;
    if (cap > 0x7FFF0000u) return false;
    char* grown;
    if (st->text == st->inline_text) {
      grown = static_cast<char*>(mal_allocater(static_cast<int32_t>(cap), MAL_DEFAULT_POOL | MAL_TRACKED, 0, nullptr));
      if (grown) std::memcpy(grown, st->text, st->used);
    } else {
      grown = static_cast<char*>(mal_realloc(st->text, static_cast<int32_t>(cap)));
    }
    if (!grown) return false;
    st->text = grown;
    st->capacity = cap;
  }
  std::memcpy(st->text + st->used, bytes, n);
  st->used += n;
  return true;
}

void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
  auto* st = static_cast<ParseState*>(user);
  if (st->stopped) return;
  flush_text(st);
  if (st->stopped) return;
  if (st->sp >= kStackEntries - 1) {
    stop(st, kNoStack);
    return;
  }
  Converted cname;
  if (!cname.convert(st->converter, name, std::strlen(name))) {
    stop(st, kConversion);
    return;
  }
  XmlNode* e =
      xml_make_node(st->context, XML_NODE_ELEMENT, cname.bytes, cname.length, st->stack[st->sp - 1], "NewElement");
  if (!e) {
    stop(st, nullptr);
    return;
  }
  st->stack[st->sp++] = e;
  NewAttributes list(st->context, e, st->converter != nullptr);
  for (const XML_Char** a = attributes; a && a[0]; a += 2) {
    if (!a[1]) {
      stop(st, kNoValue);
      return;
    }
    Converted cn, cv;
    if (!cn.convert(st->converter, a[0], std::strlen(a[0])) || !cv.convert(st->converter, a[1], std::strlen(a[1]))) {
      stop(st, kConversion);
      return;
    }
    bool added = false;
    if (list.add(cn, cv, &added) < 0) {
      stop(st, nullptr);
      return;
    }
    if (st->mode != XML_WS_DEFAULT && std::strcmp(a[0], "xml:space") == 0) {
      if (added) {
        auto* s = static_cast<SpaceEntry*>(
            mal_allocater(sizeof(SpaceEntry), MAL_ID_POOL | MAL_TRACKED | MAL_ZERO, st->context->pool, nullptr));
        if (!s) {
          stop(st, nullptr);
          return;
        }
        s->element = e;
        s->saved_mode = st->mode;
        s->next = st->spaces;
        st->spaces = s;
      }
      st->mode = std::strcmp(a[1], "preserve") == 0 ? XML_WS_PRESERVE : XML_WS_COLLAPSE;
    }
  }
}

void XMLCALL on_end(void* user, const XML_Char*) {
  auto* st = static_cast<ParseState*>(user);
  if (st->stopped) return;
  flush_text(st);
  if (st->sp > 1) {
    XmlNode* popped = st->stack[--st->sp];
    if (st->spaces && st->spaces->element == popped) {
      SpaceEntry* s = st->spaces;
      st->mode = s->saved_mode;
      st->spaces = s->next;
      mal_free(s);
    }
  }
  if (st->sp == 1) st->root_ended = true;
}

void XMLCALL on_pi(void* user, const XML_Char* target, const XML_Char* data) {
  auto* st = static_cast<ParseState*>(user);
  if (st->stopped) return;
  flush_text(st);
  if (st->stopped) return;
  size_t tl = std::strlen(target);
  size_t dl = data ? std::strlen(data) : 0;
  if (tl + 1 + dl + 1 > static_cast<size_t>(kWorkSize)) {
    stop(st, kPiTooLong);
    return;
  }
  char joined[kWorkSize];
  std::memcpy(joined, target, tl);
  joined[tl] = ' ';
  if (dl) std::memcpy(joined + tl + 1, data, dl);
  joined[tl + 1 + dl] = 0;
  Converted c;
  if (!c.convert(st->converter, joined, tl + 1 + dl)) {
    stop(st, kConversion);
    return;
  }
  if (!xml_make_node(st->context, XML_NODE_PI, c.bytes, c.length, st->stack[st->sp - 1], "NewPI")) stop(st, nullptr);
}

void XMLCALL on_chars(void* user, const XML_Char* bytes, int length) {
  auto* st = static_cast<ParseState*>(user);
  if (st->stopped || length <= 0) return;
  if (length == 1 && bytes[0] == '\n' && st->mode == XML_WS_DEFAULT) {
    flush_text(st);
    return;
  }
  if (!st->pending) {
    bool blank = true;
    if (st->mode != XML_WS_PRESERVE) {
      for (int i = 0; i < length && blank; ++i) blank = is_space(bytes[i]);
    } else {
      blank = false;
    }
    if (!blank) {
      st->pending = xml_make_node(st->context, XML_NODE_DATA, nullptr, 0, st->stack[st->sp - 1], "ParserCharData");
      if (!st->pending) {
        stop(st, nullptr);
        return;
      }
    }
  }
  if (!append_text(st, bytes, static_cast<size_t>(length))) stop(st, nullptr);
}

void set_parser_error(XML_Parser parser, char* error) {
  if (!error) return;
  XML_Error code = XML_GetErrorCode(parser);
  const XML_LChar* text = XML_ErrorString(code);
  if (text) {
    std::snprintf(error, XML_ERROR_TEXT_SIZE, "Line: %d;Col: %ld; %s", static_cast<int>(XML_GetErrorLineNumber(parser)),
                  static_cast<long>(XML_GetErrorColumnNumber(parser)), text);
  } else {
    std::snprintf(error, XML_ERROR_TEXT_SIZE, "unknown parser error message %d", static_cast<int>(code));
  }
}

// After the root element has ended, the declaration of a following document
// ends this one: expat reports it as junk after the document element, with
// its position at the start of the declaration.
bool next_document_begins(ParseState* st) {
  if (!st->root_ended || st->stopped) return false;
  XML_Error code = XML_GetErrorCode(st->parser);
  if (code != XML_ERROR_JUNK_AFTER_DOC_ELEMENT && code != XML_ERROR_MISPLACED_XML_PI) return false;
  int offset = 0;
  int size = 0;
  const char* context = XML_GetInputContext(st->parser, &offset, &size);
  if (!context || offset < 0 || size - offset < 6) return false;
  const char* p = context + offset;
  return std::memcmp(p, "<?xml", 5) == 0 && (p[5] == ' ' || p[5] == '\t' || p[5] == '\r' || p[5] == '\n');
}

struct Reader {
  ParseState* st;
  XmlNode* root = nullptr;

  bool begin(XmlContext* context, int mode, XmlTextConverter converter) {
    st->context = context;
    st->sp = 0;
    st->pending = nullptr;
    st->text = st->inline_text;
    st->capacity = sizeof(st->inline_text);
    st->used = 0;
    st->error = nullptr;
    st->mode = mode;
    st->spaces = nullptr;
    st->converter = converter;
    st->stopped = false;
    st->root_ended = false;
    st->parser = nullptr;
    if (!context) return false;
    root = xml_make_node(context, XML_NODE_ELEMENT, "NULL", 4, nullptr, "NewElement");
    if (!root) return false;
    st->stack[st->sp++] = root;
    st->parser = XML_ParserCreate_MM(nullptr, &kExpatMemory, nullptr);
    if (!st->parser) return false;
    XML_SetUserData(st->parser, st);
    XML_SetElementHandler(st->parser, on_start, on_end);
    XML_SetCharacterDataHandler(st->parser, on_chars);
    XML_SetProcessingInstructionHandler(st->parser, on_pi);
    return true;
  }

  // Frees the parser and the work state; on success hands out the
  // document's top-level list. The pseudo-root goes in every case.
  XmlNode* finish(bool ok) {
    if (st->parser) XML_ParserFree(st->parser);
    st->parser = nullptr;
    reset_text(st);
    while (st->spaces) {
      SpaceEntry* s = st->spaces;
      st->spaces = s->next;
      mal_free(s);
    }
    XmlNode* first = nullptr;
    if (root) {
      if (ok) first = xml_detach_children(root);
      xml_delete_subtree(st->context, root);
      root = nullptr;
    }
    return first;
  }
};

}  // namespace

XmlNode* xmlReadFromBufferExt(const char* buffer, int32_t length, char* error, int whitespace, XmlContext* context,
                              XmlTextConverter converter) {
  if (error) error[0] = 0;
  ParseState state;
  ParseState* st = &state;
  Reader r{st};
  bool ok = r.begin(context, whitespace, converter) && buffer && length >= 0;
  if (ok) {
    XML_Status status = XML_Parse(st->parser, buffer, length, XML_TRUE);
    if (st->error) {
      if (error) std::snprintf(error, XML_ERROR_TEXT_SIZE, "%s", st->error);
      ok = false;
    } else if (st->stopped) {
      ok = false;
    } else if (status != XML_STATUS_OK && !next_document_begins(st)) {
      set_parser_error(st->parser, error);
      ok = false;
    }
  }
  return r.finish(ok);
}

XmlNode* xmlReadFromBuffer(const char* buffer, int32_t length, char* error, XmlContext* context,
                           XmlTextConverter converter) {
  return xmlReadFromBufferExt(buffer, length, error, XML_WS_DEFAULT, context, converter);
}

XmlNode* xmlReadFromStreamExt(XmlStream* stream, char* error, int whitespace, XmlContext* context,
                              XmlTextConverter converter) {
  if (error) error[0] = 0;
  if (!stream || !stream->ops) return nullptr;
  ParseState state;
  ParseState* st = &state;
  Reader r{st};
  bool ok = r.begin(context, whitespace, converter);
  int32_t start = ok ? stream->ops->Tell(stream) : 0;
  int64_t document_end = -1;  // bytes of the document when a following one begins
  while (ok) {
    void* piece = XML_GetBuffer(st->parser, kStreamPiece);
    if (!piece) {
      ok = false;
      break;
    }
    int32_t got = stream->ops->Read(stream, piece, kStreamPiece);
    if (got < 0 || got > kStreamPiece) {
      ok = false;
      break;
    }
    XML_Status status = XML_ParseBuffer(st->parser, got, got == 0);
    if (st->error) {
      if (error) std::snprintf(error, XML_ERROR_TEXT_SIZE, "%s", st->error);
      ok = false;
      break;
    }
    if (st->stopped) {
      ok = false;
      break;
    }
    if (status != XML_STATUS_OK) {
      if (next_document_begins(st)) {
        document_end = XML_GetCurrentByteIndex(st->parser);
        break;
      }
      set_parser_error(st->parser, error);
      ok = false;
      break;
    }
    if (got == 0) break;
  }
  if (ok && document_end >= 0) {
    // Leave the stream just behind the document.
    int64_t target = static_cast<int64_t>(start) + document_end;
    if (target > 0x7FFFFFFF) {
      ok = false;
    } else if (stream->ops->IsBinaryModeCompatible(stream)) {
      if (stream->ops->Seek(stream, static_cast<int32_t>(target), 0) != target) ok = false;
    } else {
      stream->ops->Seek(stream, 0, 0);
      char skip[kStreamPiece];
      int64_t left = target;
      while (left > 0) {
        int32_t n = stream->ops->Read(stream, skip, static_cast<int32_t>(left < kStreamPiece ? left : kStreamPiece));
        if (n <= 0) {
          ok = false;
          break;
        }
        left -= n;
      }
    }
  }
  return r.finish(ok);
}

XmlNode* xmlReadFromStream(XmlStream* stream, char* error, XmlContext* context, XmlTextConverter converter) {
  return xmlReadFromStreamExt(stream, error, XML_WS_DEFAULT, context, converter);
}
