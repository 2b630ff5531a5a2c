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

int16_t read_i16() { return static_cast<int16_t>(r_short(ds_instream)); }
uint16_t read_u16() { return static_cast<uint16_t>(r_short(ds_instream)); }
int32_t read_i32() { return r_long(ds_instream); }
}  // namespace

bool ds_input_failed() { return !ds_instream || (ds_instream->flags & (AL_S_EOF | AL_S_ERROR)); }

// The room left in the output buffer (its whole size before the buffer is
// first made, when the stream's counter still says 0).
void ds_note_output_room(int32_t needed) {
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
  if (!ds_instream) return false;
  int first = sgetc(ds_instream);
  int second = first < 0 ? -1 : sgetc(ds_instream);
  if (second < 0) return false;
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
// Word forms of the event fields: i32, i16 sign-extended, u16
// zero-extended, and a 16-bit value into the low half of its word.
void word_l(DsEvent* e, int word) { ds_event_word(*e, word) = read_i32(); }
void word_s(DsEvent* e, int word) { ds_event_word(*e, word) = read_i16(); }
void word_u(DsEvent* e, int word) { ds_event_word(*e, word) = read_u16(); }
void word_low16(DsEvent* e, int word) {
  int32_t& w = ds_event_word(*e, word);
  w = static_cast<int32_t>((static_cast<uint32_t>(w) & 0xFFFF0000u) | read_u16());
}
}  // namespace

bool DsReadEvent(DsEvent* e) {
  e->type = read_i16();
  e->target = read_i32();
  switch (e->type) {
    case DsNbuttonPress:
    case DsNbuttonRelease:
    case DsNbuttonDPress:
      word_l(e, 2), word_s(e, 3), word_s(e, 4), word_l(e, 5), word_l(e, 6), word_s(e, 7), word_s(e, 8);
      break;
    case DsNmotionNotify:
      word_l(e, 2), word_s(e, 3), word_s(e, 4), word_l(e, 5), word_s(e, 6), word_s(e, 7);
      break;
    case DsNkeyPress:
      word_l(e, 2), word_l(e, 3), word_s(e, 6);
      ds_event_word(*e, 4) = ds_event_word(*e, 5) = ds_event_word(*e, 7) = ds_event_word(*e, 8) = 0;
      DsConvertUnicodeKey(e);
      break;
    case DsNmoveWindow:
    case DsNresizeWindow:
    case DsNenterNotify:
    case DsNleaveNotify:
      word_l(e, 2), word_s(e, 3), word_s(e, 4), word_s(e, 5), word_s(e, 6);
      break;
    case DsNmenuSelect:
    case DsNtabSelect:
      word_l(e, 2), word_u(e, 3);
      break;
    case DsNfieldSelect:
    case DsNsetFocus:
    case DsNtimerEvent:
    case DsNDLLEvent:
      word_l(e, 2);
      break;
    case DsNscrollbarSelect:
    case DsNsliderSelect:
      word_l(e, 2), word_u(e, 3), word_l(e, 4);
      break;
    case DsNbuttonSelect:
    case DsNarmButton:
    case DsNdisarmButton:
      word_l(e, 2), word_u(e, 3), word_u(e, 4), word_u(e, 5);
      break;
    case DsNchangeFocus:
      word_l(e, 2), word_l(e, 3);
      break;
    case DsNlistBoxSelect:
    case DsNtreeSelect:
      word_l(e, 2), word_l(e, 3), word_l(e, 4), word_low16(e, 5);
      break;
    case DsNoleEvent:
    case DsNhelpEvent:
      for (int w = 2; w <= 6; ++w) word_l(e, w);
      break;
    case DsNtermination:
      for (int w = 2; w <= 4; ++w) word_l(e, w);
      break;
    case DsNgridEvent:
      for (int w = 2; w <= 10; ++w) word_l(e, w);
      e->field[0] = read_i16();
      e->field[1] = read_i16();
      break;
    default:
      DS_REPORT(DS_SEVERITY_ERROR, DS_UNKNOWNEVENT, static_cast<int>(e->type));
      return false;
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
