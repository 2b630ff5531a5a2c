// XML writer: the declaration and the nodes of a range, optionally
// indented, through a buffered output into a caller's buffer or an
// XmlStream; and the character-data test of written text.
#include <cstdio>
#include <cstring>

#include "general/lib/al_1/mem/al_alloc.h"
#include "logic/lib/xml/xml_int.h"

namespace {

// Turns a range of sibling XML nodes into text: write_range resolves the range, puts the
// declaration and walks each node with Writer::tree, which calls enter on the way down and leave
// on the way up. Both send names, values and data through text, which converts, checks and
// escapes, and on to put, which fills one buffer. The error field carries a failure through all of
// these and becomes the return code. With a sink a full buffer is handed on and reused; without
// one it is the caller's memory, and running out of it ends the write.
constexpr size_t kWorkSize = 10240;
constexpr int32_t kStreamBuffer = 32768;
const char kDeclaration[] = "<?xml version=\"1.0\"?>";

// How a text is written.
enum class Form {
  kName,       // converted, as it is
  kPlain,      // data outside elements: converted, as it is
  kData,       // data inside an element: checked, escaped
  kAttribute,  // attribute value: checked, escaped, tab and line ends as references
  kPi,         // processing instruction: checked, as it is, "?>" not allowed
};

// Text in the output code: the source itself without converter, else
// converted into a buffer of three times the source and one byte.
struct Output {
  char local[kWorkSize];
  char* heap = nullptr;
  const char* bytes = nullptr;
  size_t length = 0;
  ~Output() {
    if (heap) mal_free(heap);
  }
  // The converter gets no source_length, so the source has to end in a zero byte for converters
  // that measure it with strlen; the length here only sizes the buffer. Call this once per object,
  // since the destructor frees a single heap pointer.
  bool convert(XmlTextConverter converter, const char* source, size_t source_length) {
    if (!converter) {
      bytes = source;
      length = source_length;
      return true;
    }
    size_t need = 3 * source_length + 1;
    char* dest = local;
    size_t size = sizeof(local);
    // A source of 3413 bytes needs 10240 and still fits the local array; 3414 bytes need 10243 and
    // go to the heap.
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
    length = static_cast<size_t>(n);
    return true;
  }
};

struct Writer {
  char* cursor;
  char* start;
  size_t free;
  size_t capacity;
  int error;  // 0, -1 output failed, -2 invalid character data
  XmlStream* sink;
  int64_t total;  // bytes the sink accepted (and, without sink, the rest)
  XmlTextConverter converter;
  bool indent;

  bool hand(const char* p, size_t n) {
    while (n > 0) {
      int32_t chunk = n > 0x40000000 ? 0x40000000 : static_cast<int32_t>(n);
      int32_t got = sink->ops->Write(sink, p, chunk);
      if (got > 0) total += got;
      if (got != chunk) {
        error = -1;
        return false;
      }
      p += chunk;
      n -= static_cast<size_t>(chunk);
    }
    return true;
  }

  void put(const char* p, size_t n) {
    // Only -1 stops output here; after -2 the current text is still put, and the node then fails
    // through the return value of text.
    if (error == -1 || n == 0) return;
    if (n <= free) {
      std::memcpy(cursor, p, n);
      cursor += n;
      free -= n;
      return;
    }
    if (!sink) {
      error = -1;  // the caller's buffer is full; what is in it stays
      return;
    }
    // The buffered bytes go first to keep the output in order; a block larger than the whole
    // buffer then bypasses it.
    if (!hand(start, static_cast<size_t>(cursor - start))) return;
    cursor = start;
    free = capacity;
    if (n > capacity) {
      hand(p, n);
      return;
    }
    std::memcpy(cursor, p, n);
    cursor += n;
    free -= n;
  }
  void put(const char* text) { put(text, std::strlen(text)); }

  void flush() {
    size_t rest = static_cast<size_t>(cursor - start);
    if (sink) {
      if (error != -1 && rest) hand(start, rest);
    } else {
      total += static_cast<int64_t>(rest);
    }
    cursor = start;
    free = capacity;
  }

  void indentation(int depth) {
    if (!indent) return;
    put("\n", 1);
    for (int i = 0; i < depth; ++i) put("\t", 1);
  }

  // Writes a text in the given form; false when the node fails.
  bool text(const char* source, size_t length, Form form) {
    Output out;
    if (!out.convert(converter, source, length)) {
      error = -1;
      return false;
    }
    const char* t = out.bytes;
    size_t n = out.length;
    if (form == Form::kName || form == Form::kPlain) {
      put(t, n);
      return error == 0;
    }
    size_t bad = 0;
    if (!xml_valid_char_data(t, n, &bad) && error == 0) error = -2;
    if (form == Form::kPi) {
      for (size_t i = 0; i + 1 < n; ++i)
        if (t[i] == '?' && t[i + 1] == '>' && error == 0) error = -2;
      put(t, n);
      return error == 0;
    }
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
      const char* with = nullptr;
      switch (t[i]) {
        case '"': with = "&quot;"; break;
        case '&': with = "&amp;"; break;
        case '\'': with = "&apos;"; break;
        case '<': with = "&lt;"; break;
        case '>': with = "&gt;"; break;
        // A carriage return is kept as a reference in both forms, tab and
        // line feed in attribute values: a parser would turn them into a
        // line feed or a space.
        case '\r': with = "&#13;"; break;
        case '\t': with = form == Form::kAttribute ? "&#9;" : nullptr; break;
        case '\n': with = form == Form::kAttribute ? "&#10;" : nullptr; break;
        default: break;
      }
      if (!with) continue;
      // Unescaped runs are put in one piece: a<b gives a, then the reference, then b, with from
      // moved past the replaced character each time.
      put(t + from, i - from);
      put(with);
      from = i + 1;
    }
    put(t + from, n - from);
    return error == 0;
  }

  bool name_of(const XmlNode* node) {
    return text(xml_text_bytes(node->text), xml_text_length(node->text), Form::kName);
  }

  // Opening part of a node: all of a node without children.
  bool enter(const XmlNode* node, int depth, bool escape, bool in_dtd) {
    if (in_dtd) indentation(depth);
    switch (node->type) {
      case XML_NODE_ELEMENT: {
        indentation(depth);
        put("<", 1);
        if (!name_of(node)) return false;
        for (const XmlAttribute* a = node->attr; a; a = a->next) {
          if (indent)
            indentation(depth + 1);
          else
            put(" ", 1);
          if (!text(a->name, std::strlen(a->name), Form::kName)) return false;
          put("=\"", 2);
          if (!text(a->value, std::strlen(a->value), Form::kAttribute)) return false;
          put("\"", 1);
        }
        if (node->fchild) {
          put(">", 1);
        } else {
          if (indent && node->attr) indentation(depth);
          put("/>", 2);
        }
        break;
      }
      case XML_NODE_DTD: {
        indentation(depth);
        put("<!DOCTYPE ");
        if (!name_of(node)) return false;
        const XmlAttribute* url = xml_find_attribute(node, "NAMEURL");
        if (url) {
          const XmlAttribute* pub = xml_find_attribute(node, "NAMEPUBLICID");
          if (pub) {
            put(" PUBLIC \"");
            if (!text(pub->value, std::strlen(pub->value), Form::kName)) return false;
            put("\" \"");
          } else {
            put(" SYSTEM \"");
          }
          if (!text(url->value, std::strlen(url->value), Form::kName)) return false;
          put("\"", 1);
        }
        if (node->fchild)
          put(" [", 2);
        else
          put(">", 1);
        break;
      }
      case XML_NODE_PI:
        indentation(depth);
        put("<?", 2);
        if (!text(xml_text_bytes(node->text), xml_text_length(node->text), Form::kPi)) return false;
        put("?>", 2);
        break;
      default:  // data
        if (!text(xml_text_bytes(node->text), xml_text_length(node->text), escape ? Form::kData : Form::kPlain))
          return false;
        break;
    }
    return error == 0;
  }

  // Closing part of a node with children.
  bool leave(const XmlNode* node, int depth) {
    if (node->type == XML_NODE_DTD) {
      indentation(depth);
      put("]>", 2);
      return error == 0;
    }
    // White space added after trailing data would become part of the element's text, so the end
    // tag then follows directly. lchild is set here because tree calls this only for nodes whose
    // children it has walked.
    if (indent && node->lchild->type != XML_NODE_DATA) indentation(depth);
    put("</", 2);
    if (!name_of(node)) return false;
    put(">", 1);
    return error == 0;
  }

  // One node of the range with its descendants, without recursion.
  bool tree(const XmlNode* top) {
    const XmlNode* n = top;
    int depth = 0;
    for (;;) {
      // The top node counts as outside even if it has a parent, so a data node given directly in
      // the range takes the plain form.
      bool inside = n != top;
      bool escape = inside && n->parent->type == XML_NODE_ELEMENT;
      bool in_dtd = inside && n->parent->type == XML_NODE_DTD;
      if (!enter(n, depth, escape, in_dtd)) return false;
      if (xml_element_like(n) && n->fchild) {
        n = n->fchild;
        ++depth;
        continue;
      }
      // Climbs until a node has a right sibling, closing each parent on the way. For a with the
      // children b and c the order is enter a, b, c, then leave a, which is top and ends the loop.
      // The right sibling of top is left to write_range.
      while (n != top && !n->right) {
        n = n->parent;
        --depth;
        if (!leave(n, depth)) return false;
      }
      if (n == top) return true;
      n = n->right;
    }
  }
};

// Returns the byte count, or -1 for a range that does not resolve, -2 when the declaration cannot
// be put, -3 for failed output and -4 for invalid character data; the last two come from error -
// 2.
int32_t write_range(Writer& w, XmlNode* first, XmlNode* last) {
  XmlNode* f;
  XmlNode* l;
  if (!xml_resolve_range(first, last, &f, &l)) return -1;
  w.put(kDeclaration, sizeof(kDeclaration) - 1);
  // The declaration takes 21 bytes, so this can fail only for a caller's buffer that is smaller
  // than that.
  if (w.error) return -2;
  for (XmlNode* n = f;; n = n->right) {
    if (!w.tree(n)) return w.error - 2;
    if (n == l) break;
  }
  if (w.indent) w.put("\n", 1);
  // Has to come before the result is formed: with a sink it sends the remaining bytes and may
  // still fail, without one it sets total.
  w.flush();
  if (w.error) return w.error - 2;
  return w.total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(w.total);
}

}  // namespace

// Each break leaves i at the start of the offending character, and that offset is what bad
// receives. On success bad is left untouched; it may be null.
bool xml_valid_char_data(const char* text, size_t length, size_t* bad) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    unsigned c = t[i];
    size_t n;
    uint32_t cp;
    uint32_t least;
    if (c < 0x80) {
      if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) break;
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07, least = 0x10000;
    } else {
      break;
    }
    if (length - i < n) break;
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      if ((t[i + k] & 0xC0) != 0x80) ok = false;
      // Each following byte adds six bits: E2 82 AC gives 2, then 82 hex, then 20AC hex.
      cp = cp << 6 | (t[i + k] & 0x3F);
    }
    // The least value rejects overlong forms: E0 80 80 decodes to 0, which is below 800 hex. ED A0
    // 80 decodes to D800 hex, a surrogate, and is refused too.
    if (!ok || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) break;
    i += n;
  }
  if (i < length) {
    if (bad) *bad = i;
    return false;
  }
  return true;
}

int xmlContainsValidLocalCharactersOnly(const char* text, XmlTextConverter converter) {
  if (!text) return 0;
  Output out;
  if (!out.convert(converter, text, std::strlen(text))) return 0;
  return xml_valid_char_data(out.bytes, out.length, nullptr) ? 1 : 0;
}

// A negative size counts as 0. No terminating zero is written, so the caller has to use the
// returned length. After a failure the part written so far stays in the buffer.
int32_t xmlWriteToBuffer(char* buffer, int32_t size, XmlNode* first, XmlNode* last, int indent,
                         XmlTextConverter converter) {
  if (!buffer && size > 0) return -1;
  size_t cap = size > 0 ? static_cast<size_t>(size) : 0;
  Writer w{.cursor = buffer,
           .start = buffer,
           .free = cap,
           .capacity = cap,
           .error = 0,
           .sink = nullptr,
           .total = 0,
           .converter = converter,
           .indent = indent != 0};
  return write_range(w, first, last);
}

// The output passes through a buffer on the stack. When a node fails, what is still buffered is
// not sent, while earlier blocks may already have gone to the stream.
int32_t xmlWriteToStream(XmlStream* stream, XmlNode* first, XmlNode* last, int indent, XmlTextConverter converter) {
  if (!stream || !stream->ops) return -1;
  char buffer[kStreamBuffer];
  Writer w{.cursor = buffer,
           .start = buffer,
           .free = sizeof(buffer),
           .capacity = sizeof(buffer),
           .error = 0,
           .sink = stream,
           .total = 0,
           .converter = converter,
           .indent = indent != 0};
  return write_range(w, first, last);
}
