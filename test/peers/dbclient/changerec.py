#!/usr/bin/env python3
"""changerec: the change records of a buffered-update row store, encoded and
decoded from the record table alone (all integers big-endian):

    OFFSET  SIZE  MEANING
    0       4     row number + 1 (0 ends the data)
    then per changed column, in column order:
    +0      2     column number, from 1
    +2      1     state flags: 0x01 value, 0x02 clear, 0x04 null, 0x40 unref;
                  0x10 marks the last entry of the record
    +3      ...   only for a value: a long text (kind 7) as a 2-byte length
                  and the text without its trailing blanks; any other kind
                  its raw bytes (width x count)

A column counts as changed unless it holds a value equal byte for byte to
the previous row's and the previous state was a value as well; the first row
writes every column. A row without changes is written as column 1 with the
state byte 0x30. Decoding pads a long text with blanks to its width.

Columns: "kind:width[:count]" separated by commas (kinds 1 byte, 2 short,
3 long, 4 float, 5 double, 6 text, 7 long text).
Rows (JSON): a list of rows, each a list of cells: a hex string holding the
column's whole value, or "NULL", "CLEAR", "UNREF".

Commands:
    changerec.py encode <columns> <rows.json>   prints the records in hex
    changerec.py decode <columns> <hex>         prints the rows as JSON
    changerec.py batch                          reads jobs from standard input,
        one a line: "encode <columns> <rows as JSON>" or "decode <columns>
        <hex>"; prints one line a job: "ok <result>" or "error <message>"
Exit status 0, or 2 with a message on standard error for bad input.
"""
import json
import struct
import sys

VALUE, CLEAR, NULL, LAST, UNREF = 0x01, 0x02, 0x04, 0x10, 0x40
STATE_OF = {"NULL": NULL, "CLEAR": CLEAR, "UNREF": UNREF}
NAME_OF = {v: k for k, v in STATE_OF.items()}
LONG_TEXT = 7


class Bad(Exception):
    pass


def parse_columns(spec):
    columns = []
    for part in spec.split(","):
        fields = [int(x) for x in part.split(":")]
        kind, width = fields[0], fields[1]
        count = fields[2] if len(fields) > 2 else 1
        if kind not in range(1, 8) or width <= 0 or count <= 0:
            raise Bad("bad column %r" % part)
        columns.append((kind, width, count))
    return columns


def cell_state(cell):
    if cell in STATE_OF:
        return STATE_OF[cell], b""
    return VALUE, bytes.fromhex(cell)


def encode(columns, rows):
    out = bytearray()
    previous = None  # list of (state, bytes)
    for number, row in enumerate(rows):
        if len(row) != len(columns):
            raise Bad("row %d has %d cells for %d columns" % (number, len(row), len(columns)))
        current = [cell_state(cell) for cell in row]
        entries = []
        for index, ((kind, width, count), (state, value)) in enumerate(zip(columns, current)):
            if state == VALUE and len(value) != width * count:
                raise Bad("row %d column %d: %d bytes for %d" % (number, index + 1, len(value), width * count))
            if previous is not None and state == VALUE and previous[index] == (VALUE, value):
                continue
            body = b""
            if state == VALUE:
                if kind == LONG_TEXT:
                    text = value.rstrip(b" ")
                    body = struct.pack(">H", len(text)) + text
                else:
                    body = value
            entries.append([index + 1, state, body])
        out += struct.pack(">I", number + 1)
        if not entries:
            out += struct.pack(">HB", 1, 0x30)
        else:
            entries[-1][1] |= LAST
            for column, state, body in entries:
                out += struct.pack(">HB", column, state) + body
        previous = current
    return bytes(out)


def decode(columns, data):
    rows = []
    image = [("NULL", None)] * len(columns)
    cells = [None] * len(columns)
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            raise Bad("record past the data end at byte %d" % pos)
        piece = data[pos:pos + n]
        pos += n
        return piece

    while pos < len(data):
        (number,) = struct.unpack(">I", take(4))
        if number == 0:
            break
        if number != len(rows) + 1:
            raise Bad("row number %d where %d was due" % (number - 1, len(rows)))
        while True:
            column, state = struct.unpack(">HB", take(3))
            if state == 0x30:
                if column != 1:
                    raise Bad("unchanged-row mark on column %d" % column)
                break
            if column < 1 or column > len(columns):
                raise Bad("column %d out of range (%d columns)" % (column, len(columns)))
            kind, width, count = columns[column - 1]
            base = state & (VALUE | CLEAR | NULL | UNREF)
            if base == VALUE:
                if kind == LONG_TEXT:
                    (length,) = struct.unpack(">H", take(2))
                    if length > width:
                        raise Bad("text of %d bytes in column %d of width %d" % (length, column, width))
                    value = take(length) + b" " * (width - length)
                else:
                    value = take(width * count)
                cells[column - 1] = value.hex()
            elif base in NAME_OF:
                cells[column - 1] = NAME_OF[base]
            else:
                raise Bad("state 0x%02x of column %d" % (state, column))
            if state & LAST:
                break
        if None in cells:
            raise Bad("first row lacks column %d" % (cells.index(None) + 1))
        rows.append(list(cells))
    return rows


def batch(lines):
    for line in lines:
        line = line.rstrip("\n")
        if not line:
            continue
        try:
            command, columns, argument = line.split(" ", 2)
            if command == "encode":
                result = encode(parse_columns(columns), json.loads(argument)).hex()
            elif command == "decode":
                result = json.dumps(decode(parse_columns(columns), bytes.fromhex(argument)))
            else:
                raise Bad("unknown command %r" % command)
            print("ok " + result)
        except (Bad, ValueError) as error:
            print("error %s" % error)


def main(argv):
    try:
        if len(argv) == 2 and argv[1] == "batch":
            batch(sys.stdin)
        elif len(argv) == 4 and argv[1] == "encode":
            with open(argv[3]) as f:
                rows = json.load(f)
            print(encode(parse_columns(argv[2]), rows).hex())
        elif len(argv) == 4 and argv[1] == "decode":
            print(json.dumps(decode(parse_columns(argv[2]), bytes.fromhex(argv[3]))))
        else:
            sys.stderr.write(__doc__)
            return 2
    except (Bad, ValueError, OSError) as error:
        sys.stderr.write("changerec: %s\n" % error)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
