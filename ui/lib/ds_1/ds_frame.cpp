// Framing of the display protocol: markers, classes, headers, signals,
// events and extended events.
#include "ui/lib/ds_1/ds_frame.h"

#include "ui/lib/ds_1/ds_attr.h"
#include "ui/lib/ds_1/ds_error.h"
#include "ui/lib/ds_1/ds_reply.h"
#include "ui/lib/ds_1/ds_request.h"
#include "ui/lib/ds_1/ds_vocab.h"

AlStream* ds_outstream = nullptr;
AlStream* ds_instream = nullptr;

namespace {
const char* const ds_source_file = "ui/lib/ds_1/ds_frame.cpp";

// The next n bytes of input (n at most 64): in place in the read-ahead, or
// in a memory stream's bytes, when it holds them all, else read into
// `spare`. Bytes missing at the end of the input read as 0xFF (the stream's
// end or error flag is set), as the stream's own number readers give them.
[[gnu::noinline]] const unsigned char* take_slow(int n, unsigned char* spare);
inline const unsigned char* take(int n, unsigned char* spare) {
  AlStream* s = ds_instream;
  if (s->read_count >= n) {
    const unsigned char* at = s->position;
    s->position += n;
    s->read_count -= n;
    return at;
  }
  if (s->buffer_size == 0)
    if (const unsigned char* at = smemory_take(s, n)) return at;
  return take_slow(n, spare);
}
const unsigned char* take_slow(int n, unsigned char* spare) {
  AlStream* s = ds_instream;
  int got = s->buffer_size == 0 ? sread_blok(spare, n, s) : -1;
  if (got < 0) {
    // A buffered stream: what is left of its read-ahead and then a refill,
    // one byte at a time as the number readers take them.
    got = 0;
    while (got < n) {
      int c = sgetc(s);
      if (c < 0) break;
      spare[got++] = static_cast<unsigned char>(c);
    }
  }
  for (int k = got; k < n; ++k) spare[k] = 0xFF;
  return spare;
}
int32_t be32_at(const unsigned char* p) {
  return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}
uint16_t be16_at(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int16_t read_i16() {
  unsigned char spare[2];
  return static_cast<int16_t>(be16_at(take(2, spare)));
}
uint16_t read_u16() {
  unsigned char spare[2];
  return be16_at(take(2, spare));
}
int32_t read_i32() {
  unsigned char spare[4];
  return be32_at(take(4, spare));
}
}  // namespace

// The room left in the output buffer (its whole size before the buffer is
// first made, when the stream's counter still says 0).
void ds_note_output_room(int32_t needed) {
  // Whatever is written goes where a pending request may be placed.
  ds_request_keep();
  if (!ds_outstream) return;
  AlStream* s = ds_outstream;
  int32_t room = s->buffer ? s->buffer_size - static_cast<int32_t>(s->position - s->buffer) : s->buffer_size;
  if (room < needed) ds_set_output_short();
}

void DsWriteShort(int value) {
  ds_note_output_room(2);
  w_short(ds_outstream, value);
}

void DsWriteLong(int32_t value) {
  ds_note_output_room(4);
  w_long(ds_outstream, value);
}

void DsWriteBlock(const void* data, int32_t length) {
  if (length <= 0) return;
  ds_note_output_room(length);
  swrite_blok(data, length, ds_outstream);
}

bool DsWriteMessageNumber() {
  if (!ds_outstream) return false;
  ds_clear_output_short();
  static const unsigned char marker[2] = {DS_MARKER_FIRST, DS_MARKER_SECOND};
  ds_note_output_room(2);
  return swrite_blok(marker, 2, ds_outstream) == 2;
}

void DsWriteMessageClass(int message_class) { DsWriteShort(message_class); }
void DsWriteMessageErrorStatus(int status) { DsWriteShort(status); }

void DsWriteMessageHeader(int type, int32_t process, int32_t object, int32_t count) {
  DsWriteShort(type);
  DsWriteLong(process);
  DsWriteLong(object);
  DsWriteLong(count);
}

// The marker is the pair 9A EA. A single 9A or EA is an ordinary byte of
// whatever came before (a stray byte must not frame the bytes after it).
bool DsReadMessageNumber() {
  AlStream* s = ds_instream;
  if (!s) return false;
  if (s->read_count >= 2 && s->position[0] == DS_MARKER_FIRST && s->position[1] == DS_MARKER_SECOND) {
    // The marker right at the start of the read-ahead: the usual case.
    s->position += 2;
    s->read_count -= 2;
    return true;
  }
  int first, second;
  const unsigned char* at = s->buffer_size == 0 ? smemory_take(s, 2) : nullptr;
  if (at) {
    // A memory stream: both bytes in place.
    first = at[0];
    second = at[1];
  } else if (s->buffer_size == 0 && s->read_count <= 0) {
    // Unbuffered: both bytes in one read.
    unsigned char two[2];
    if (sread_blok(two, 2, s) != 2) return false;
    first = two[0];
    second = two[1];
  } else {
    first = sgetc(s);
    second = first < 0 ? -1 : sgetc(s);
    if (second < 0) return false;
  }
  for (;;) {
    if (first == DS_MARKER_FIRST && second == DS_MARKER_SECOND) return true;
    first = second;
    second = sgetc(ds_instream);
    if (second < 0) {
      DS_REPORT(DS_SEVERITY_ERROR, DS_NOMESS);
      return false;
    }
  }
}

int DsReadMessageClass() { return read_u16(); }

void DsReadMessageErrorStatus(int* status) { *status = read_i16(); }

void DsReadMessageHeader(int* type, int32_t* process, int32_t* object, int32_t* count) {
  *type = read_i16();
  *process = read_i32();
  *object = read_i32();
  *count = read_i32();
  if (ds_print_message) DsMessage(DS_RECREQ, DsMessageName(*type), static_cast<long>(*process), static_cast<long>(*object));
}

void DsReadSignal(int* kind, int32_t* first, int32_t* second) {
  *kind = read_i16();
  *first = read_i32();
  *second = read_i32();
}

int32_t DsReadMulFatalError() {
  int32_t process = read_i32();
  int32_t object = read_i32();
  if (ds_print_message)
    DsMessage("** DsReadMulFatalError received for process %ld, object %ld **\n", static_cast<long>(process),
              static_cast<long>(object));
  return process;
}

namespace {
// The fields of a class-4 body by event type, one letter a word from word
// 2 on: l an i32, s an i16 sign-extended, u a u16 zero-extended, w a u16
// into the low half of its word, - a word not sent; F an i16 into the next
// of the two 16-bit fields. Null for a type that class 4 does not carry.
struct EventForm {
  const char* fields;
  int bytes;  // of the fields on the wire
};
constexpr EventForm form(const char* fields) {
  int bytes = 0;
  for (const char* f = fields; *f; ++f) bytes += *f == 'l' ? 4 : *f == '-' ? 0 : 2;
  return {fields, bytes};
}
const EventForm* event_form(int type) {
  switch (type) {
    case DsNbuttonPress:
    case DsNbuttonRelease:
    case DsNbuttonDPress:
      {
      static constexpr EventForm f = form("lssllss");
      return &f;
    }
    case DsNmotionNotify:
      {
      static constexpr EventForm f = form("lsslss");
      return &f;
    }
    case DsNkeyPress:
      {
      static constexpr EventForm f = form("ll--s");
      return &f;
    }
    case DsNmoveWindow:
    case DsNresizeWindow:
    case DsNenterNotify:
    case DsNleaveNotify:
      {
      static constexpr EventForm f = form("lssss");
      return &f;
    }
    case DsNmenuSelect:
    case DsNtabSelect:
      {
      static constexpr EventForm f = form("lu");
      return &f;
    }
    case DsNfieldSelect:
    case DsNsetFocus:
    case DsNtimerEvent:
    case DsNDLLEvent:
      {
      static constexpr EventForm f = form("l");
      return &f;
    }
    case DsNscrollbarSelect:
    case DsNsliderSelect:
      {
      static constexpr EventForm f = form("lul");
      return &f;
    }
    case DsNbuttonSelect:
    case DsNarmButton:
    case DsNdisarmButton:
      {
      static constexpr EventForm f = form("luuu");
      return &f;
    }
    case DsNchangeFocus:
      {
      static constexpr EventForm f = form("ll");
      return &f;
    }
    case DsNlistBoxSelect:
    case DsNtreeSelect:
      {
      static constexpr EventForm f = form("lllw");
      return &f;
    }
    case DsNoleEvent:
    case DsNhelpEvent:
      {
      static constexpr EventForm f = form("lllll");
      return &f;
    }
    case DsNtermination:
      {
      static constexpr EventForm f = form("lll");
      return &f;
    }
    case DsNgridEvent:
      {
      static constexpr EventForm f = form("lllllllllFF");
      return &f;
    }
    default:
      return nullptr;
  }
}
}  // namespace

bool DsReadEvent(DsEvent* e) {
  unsigned char spare[64];
  const unsigned char* head = take(6, spare);
  e->type = static_cast<int16_t>(be16_at(head));
  e->target = be32_at(head + 2);
  const EventForm* form = event_form(e->type);
  if (!form) {
    DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNEVENT, static_cast<int>(e->type));
    return false;
  }
  const unsigned char* p = take(form->bytes, spare);
  if (e->type == DsNkeyPress) {
    // Typing makes most events: words 2, 3 and 6 by hand, the others cleared.
    e->value[0] = be32_at(p);
    e->value[1] = be32_at(p + 4);
    e->value[2] = e->value[3] = e->value[5] = e->value[6] = 0;
    e->value[4] = static_cast<int16_t>(be16_at(p + 8));
    // Only a key code with a bit of 0x9A000000 may need converting.
    if (static_cast<uint32_t>(e->value[1]) & 0x9A000000u) DsConvertUnicodeKey(e);
    if (ds_print_event) DsMessage(DS_SENDEVENT, DsEventTypeName(e->type), e->target, 0);
    return !ds_input_failed();
  }
  int32_t* word = e->value;  // word 2 on
  int field = 0;
  for (const char* f = form->fields; *f; ++f) {
    switch (*f) {
      case 'l':
        *word++ = be32_at(p);
        p += 4;
        break;
      case 's':
        *word++ = static_cast<int16_t>(be16_at(p));
        p += 2;
        break;
      case 'u':
        *word++ = be16_at(p);
        p += 2;
        break;
      case 'w':
        *word = static_cast<int32_t>((static_cast<uint32_t>(*word) & 0xFFFF0000u) | be16_at(p));
        ++word;
        p += 2;
        break;
      case 'F':
        e->field[field++] = static_cast<int16_t>(be16_at(p));
        p += 2;
        break;
      default:  // a word not sent
        ++word;
        break;
    }
  }
  if (ds_print_event) DsMessage(DS_SENDEVENT, DsEventTypeName(e->type), e->target, 0);
  return !ds_input_failed();
}

bool DsReadExtEvent(DsEvent* e, DsEventAttributes* block) {
  e->type = read_i16();
  e->target = read_i32();
  e->value[0] = read_i32();
  int32_t count = read_i32();
  ds_mask_clear(ds_attr_read_mask);
  DsCleanMessage(block->slots);
  block->pool.used = 0;
  block->count = 0;
  if (ds_input_failed()) return false;
  if (count > DS_MAX_ATTRIBUTES || count < 0)
    DS_REPORT(DS_SEVERITY_WARNING, "Too many attributes received ");
  int r = ds_read_attributes(block->slots, &block->pool, count, &block->count);
  if (count > DS_MAX_ATTRIBUTES) {
    DsCleanMessage(block->slots);
    block->count = 0;
  }
  if (r != DS_READ_OK) return false;
  if (e->type == DsNgridEvent) DsMapGridEvent(e, block);
  if (ds_print_event) DsMessage(DS_SENDEXTEVENT, DsEventTypeName(e->type), e->target, e->value[0]);
  return true;
}

void DsMapGridEvent(DsEvent* e, const DsEventAttributes* block) {
  int n = block->count < DS_MAX_ATTRIBUTES ? block->count : DS_MAX_ATTRIBUTES;
  for (int k = 0; k < n; ++k) {
    const DsTdata& a = block->slots[k];
    const int32_t* longs = static_cast<const int32_t*>(a.data);
    switch (a.id) {
      case DsNrow:
        ds_event_word(*e, 3) = a.value;
        break;
      case DsNcolumn:
        ds_event_word(*e, 4) = a.value;
        break;
      case DsNcolWidth:
        if (a.size >= 1) ds_event_word(*e, 5) = longs[0];
        break;
      case DsNrowHeight:
        if (a.size >= 1) ds_event_word(*e, 6) = longs[0];
        break;
      case DsNrange: {
        static const int words[4] = {8, 7, 10, 9};
        for (int i = 0; i < 4 && i < a.size; ++i) ds_event_word(*e, words[i]) = longs[i];
        break;
      }
      case DsNselected:
        e->field[0] = static_cast<int16_t>(a.value);
        break;
      case DsNreason:
        e->field[1] = static_cast<int16_t>(a.value);
        break;
      default:
        break;
    }
  }
}
