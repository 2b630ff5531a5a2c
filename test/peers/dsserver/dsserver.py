#!/usr/bin/python3
"""Test display server: the peer at the other end of the display protocol.

Written from the protocol's own tables (framing, message classes, event
records, attribute data types and encodings, vocabulary), never from the
library it tests. It decodes what the virtual machine sends (requests and
syncs, in byte mode and in UTF-8 mode), encodes what a display server sends
(replies, reply errors, events, extended events, signals, syncs, fatal
errors of a process, DLL messages) and writes a JSON-lines transcript of
every message: class and type names, attribute names and values, and the
raw bytes in hex. The value of "passwd" in the start-up data is masked in
the decoded form and in the hex form alike.

Commands (the tests drive it through them):
  dsserver.py vocab                     the vocabulary, one row a line
  dsserver.py decode [--utf8]           bytes on stdin -> transcript lines on stdout
  dsserver.py encode [--utf8]           JSON lines on stdin -> bytes on stdout
  dsserver.py mutate SEED COUNT [--utf8] JSON lines on stdin -> COUNT mutated
                                        copies of their bytes, each as a hex line

A message given to encode is an object with "class" (3 reply, 4 event,
5 reply error, 6 signal, 7 sync, 8 fatal error, 9 DLL message, 10 extended
event) and by class: "type" (a message or event type, name or number),
"process", "object", "target", "values" (the event's fields in wire order),
"kind", "first", "second" (signal), "attrs" (a list of [name or id, value]),
"count" (an attribute count to announce instead of the real one), "raw"
(hex bytes sent as they are), "garbage" (hex bytes put before the marker).
Attribute values: a number; a text; {"hex": ...} for a block; a list of
texts for the string-array attributes; a list of numbers for arrays.
"""
import json
import random
import re
import struct
import sys

MARKER = b"\x9a\xea"

MESSAGE_TYPES = """
    InitServer CreateProcess CreateCWindow ChangeProcess ChangeWindow DestroyWindow
    CreateMainWindow DrawCPrim DestroyProcess LinkObject CloseServer SetStatusField
    GetServer PrintString ChangeCWindow PrintPrimitive ChangeMainWindow GetMainWindow
    GetCWindow ChangeServer SendMessage GetWindow PrintAux CreateObject ChangeObject
    GetObject QueryObject DestroyObject CreateSubObject ChangeSubObject GetSubObject
    QuerySubObject DestroySubObject FieldInput GetObjectClassList GetObjectClass
    GetSubObjectClass GetResource SendEvent GetEventClass SendDLL RecvDLL XmaReply
""".split()

OBJECT_CLASSES = """
    DsCtypeless DsCshellWindow DsCmwindow DsCcwindow DsCgwindow DsCpwindow DsCbarMenu
    DsCpopupMenu DsCpulldownMenu DsCcascadeButton DsCseparator DsCcolormap DsCpushButton
    DsCgpart DsCmenuButton DsClabel DsCrowColumn DsCbarButton DsCfield DsCscrollbar DsCframe
    DsCarrowButton DsCgc DsCacceleratorTable DsCscrollWindow DsCspeedBar DsCspeedBarButton
    DsCcheckBox DsCfontSet DsCradioBox DsCradioButton DsCpixmap DsClistBox DsCcomBox
    DsCdDComBox DsCdDListBox DsCmenuCheckBox DsCpasswordField DsCtemplate DsCdrawnButton
    DsCtext DsCslider DsCtoolBar DsCcolorCell DsColeClassFactory DsColeServer
    DsColeAutomation DsCtabButton DsCapplication DsCfile DsChelpViewer DsCgrid DsCtabFrame
    DsCstatusBar DsCtrackbar DsCgraph DsCclipboard DsCtree DsCurl DsCmessageBox
    DsCbrowseButton DsCfileDialog DsCnavigator DsCxmaClient DsCdateTime
""".split()

GPART_KINDS = """
    DsCgpAnytype DsCgpText DsCgpLine DsCgpPolyline DsCgpPolygon DsCgpRectangle DsCgpArc
    DsCgpPie DsCgpImage DsCgpComposite DsCgpOleSite DsCgpGroupBox DsCgpHeader
""".split()

# Attributes by data type, each name followed by its id (id = row number).
ATTRIBUTE_GROUPS = {
    1: """
        DsNnone 0, DsNx 3, DsNy 4, DsNwidth 5, DsNheight 6, DsNmapped 13, DsNborderWidth 16,
        DsNrow 17, DsNcolumn 18, DsNrows 19, DsNcolumns 20, DsNshowAsDefault 23, DsNcodeFeature
        24, DsNshowState 26, DsNfieldNumber 27, DsNbackgroundMode 30, DsNattribute 31,
        DsNrefresh 32, DsNdataType 34, DsNtype 36, DsNmode 38, DsNsize 39, DsNiconic 41,
        DsNpartType 49, DsNdevice 51, DsNcontrolType 58, DsNserverType 61, DsNobjectType 67,
        DsNshadowType 79, DsNarrowType 95, DsNvpBorderWidth 122, DsNtopItem 123,
        DsNmaxWindowSize 124, DsNnumPixels 125, DsNallowMultiSelection 142, DsNxo 169, DsNyo
        170, DsNxn 171, DsNyn 172, DsNboxX 173, DsNboxY 174, DsNboxWidth 175, DsNboxHeight 176,
        DsNangle 177, DsNrotation 178, DsNsequence 180, DsNcursorRow 181, DsNcursorColumn 182,
        DsNmarginLeft 183, DsNmarginRight 184, DsNmarginTop 185, DsNmarginBottom 186, DsNminl
        190, DsNmaxl 191, DsNmaxbytes 192, DsNnumObjectClasses 193, DsNnumResources 194,
        DsNnumSubObjectClasses 195, DsNresourceType 201, DsNsubObjectClass 202, DsNnumEvents
        205, DsNmultiInstance 211, DsNoleNotify 214
""",
    2: """
        DsNforeground 1, DsNbackground 2, DsNparent 7, DsNprocess 8, DsNobject 9, DsNinputMask
        10, DsNcontext 12, DsNacceleratorTable 21, DsNsubObject 25, DsNfont 29,
        DsNframeBackground 35, DsNgc 43, DsNwindow 44, DsNpart 45, DsNgcMask 48, DsNflags 50,
        DsNreturnValue 52, DsNmenu 53, DsNmenuItem 54, DsNprocessGroup 55, DsNtimerId 56,
        DsNinterval 57, DsNdisplay 59, DsNsubMenu 60, DsNbarMenu 63, DsNframeForeground 64,
        DsNborderColor 65, DsNfocusColor 66, DsNsetState 69, DsNgridX 70, DsNgridY 71,
        DsNgridWidth 72, DsNgridHeight 73, DsNgridStyle 74, DsNgridColor 75, DsNnumRows 76,
        DsNnumColumns 77, DsNshadowThickness 78, DsNvspace 80, DsNhspace 81, DsNfixedDimension
        82, DsNpacking 83, DsNeditable 84, DsNmaxLength 85, DsNcursorPosition 86, DsNitemId 87,
        DsNrightToLeft 88, DsNspace 89, DsNitemAttr 90, DsNprevItemId 91, DsNretValue 92,
        DsNshowArrows 93, DsNfontSet 94, DsNset 96, DsNorientation 97, DsNsliderSize 98,
        DsNsliderLength 99, DsNsliderValue 100, DsNmaximum 101, DsNincrement 102,
        DsNpageIncrement 103, DsNminimum 104, DsNjustify 106, DsNminColumns 107, DsNmaxColumns
        108, DsNminRows 109, DsNmaxRows 110, DsNminWidth 111, DsNmaxWidth 112, DsNminHeight 113,
        DsNmaxHeight 114, DsNrootX 115, DsNrootY 116, DsNcolormap 118, DsNpixmap 119,
        DsNnumColors 120, DsNscrollBarPlacement 121, DsNinferiorPointerCursor 126, DsNpopupChild
        127, DsNeventMask 128, DsNselectedId 129, DsNtoggleBehavior 130, DsNinsensitiveImage
        131, DsNinvertImage 132, DsNchildPosX 133, DsNchildPosY 134, DsNeditMode 135,
        DsNwordWrap 136, DsNselectionCount 137, DsNselected 138, DsNitemCount 141, DsNgcFunction
        143, DsNgcForeground 144, DsNgcBackground 145, DsNgcFillColor 146, DsNgcLineWidth 147,
        DsNgcLineStyle 148, DsNgcFillStyle 149, DsNgcFontSet 150, DsNgcTextStyle 151,
        DsNgcCapStyle 152, DsNgcJoinStyle 153, DsNfsWeight 155, DsNfsSlant 156, DsNfsHeight 157,
        DsNfsPoints 158, DsNfsSpacing 159, DsNfsWidth 160, DsNfsBaseline 161, DsNfsMaWidth 162,
        DsNkeyboardLang 163, DsNfirstSubObject 164, DsNlastSubObject 165, DsNnextSubObject 166,
        DsNprevSubObject 167, DsNrefSubObject 168, DsNmodified 217, DsNverb 218, DsNerror 219,
        DsNformat 223, DsNdialog 224, DsNresizable 225, DsNmodal 226, DsNinsideParent 227,
        DsNoverlapheight 228, DsNtabSelected 229, DsNclose 230, DsNsuperiorPointerCursor 231,
        DsNrefCommand 234, DsNfunction 235, DsNtemplate 236, DsNstatus 244, DsNexitCode 245,
        DsNcreateMode 247, DsNaccessMode 248, DsNreadSize 249, DsNenabled 250, DsNreason 252,
        DsNfreezeColumns 253, DsNrowHeader 254, DsNcolHeader 255, DsNcontrol 258, DsNmultiLine
        261, DsNpasswordField 262, DsNzoom 263, DsNfixedWidth 264, DsNfixedHeight 265,
        DsNdockable 267, DsNgravity 268, DsNbuttonState 270, DsNbutton 271, DsNstatusInd 272,
        DsNstatusPane 275, DsNtickStyle 276, DsNtickFreq 277, DsNblockMode 278, DsNgridType 279,
        DsNappendMode 281, DsNhelpType 282, DsNgridEnableSelection 283, DsNgridSetState 285,
        DsNstartHelpMode 286, DsNminWindowSize 287, DsNbinaryMode 288, DsNnumSets 289,
        DsNthisSet 290, DsNnumPoints 291, DsNthisPoint 292, DsNgraphType 295, DsNgraphStyle 296,
        DsNdrawMode 297, DsNgridLineStyle 298, DsNleftTitleStyle 301, DsNrightTitleStyle 303,
        DsNlabels 305, DsNlabelStyle 306, DsNlabelEvery 307, DsNlegendPos 311, DsNlegendSize
        312, DsNlegendStyle 313, DsNlineStats 315, DsNbackgroundStyle 316, DsNbackgroundColor
        317, DsNbackgroundUse 318, DsNforegroundColor 319, DsNforegroundUse 320, DsNelevation
        321, DsNtrue3D 322, DsNperspective 323, DsNgridFooter 324, DsNclipDataType 326,
        DsNhelpButton 329, DsNoffset 331, DsNconvertSoftReturn 332, DsNeventReasonMask 333,
        DsNlevelMode 334, DsNvisible 335, DsNpageMode 336, DsNsynchronized 337,
        DsNextendedEvents 338, DsNpopupMenu 339, DsNdefaultButton 341, DsNcompany 343,
        DsNdialogType 347, DsNfileIndex 349, DsNaction 353, DsNindexBased 354, DsNanchor 356,
        DsNfileCount 358, DsNfileFilterIndex 359, DsNurlDetection 360, DsNdateTimeStyle 361,
        DsNdateTimeOptions 362
""",
    3: """
        DsNstring 11, DsNname 14, DsNtitle 15, DsNmnemonic 22, DsNserverVersion 62, DsNmirror
        105, DsNfsTypeface 154, DsNevents 187, DsNoinp 188, DsNoptions 189, DsNobjectClassName
        197, DsNresourceName 200, DsNsubObjectClassName 204, DsNeventName 207, DsNeventMaskName
        208, DsNclassId 209, DsNprogId 210, DsNappName 212, DsNdocName 213, DsNdllName 220,
        DsNfunctionCall 221, DsNreturnString 222, DsNcommandLine 239, DsNdirectory 240, DsNstdin
        241, DsNstdout 242, DsNstderr 243, DsNfileName 246, DsNwindowName 251, DsNenum 259,
        DsNstatusText 274, DsNtoolTip 284, DsNgraphTitle 299, DsNleftTitle 300, DsNrightTitle
        302, DsNbottomTitle 304, DsNbuttonNames 342, DsNtable 344, DsNdragNames 345,
        DsNdefaultFileExtension 346, DsNfileFilter 348, DsNsession 351, DsNquery 352,
        DsNdialogTitle 357, DsNdateTimeFormat 363, DsNtoday 364
""",
    4: """
        DsNdata 33, DsNnativeData 215, DsNmenuData 232, DsNcommandStrings 266, DsNreturnCall
        280, DsNlabelText 308, DsNyLabelText 309, DsNzLabelText 310, DsNlegendText 314,
        DsNfieldData 327, DsNstringArray 328, DsNtreeData 330, DsNfileNameArray 350,
        DsNfunctionCallVoid 355, DsNenumArray 365
""",
    5: """
        DsNshortArray 42, DsNgeometry 46
""",
    6: """
        DsNproperties 28, DsNchildren 37, DsNlongArray 47, DsNcolorTable 117, DsNselectionArray
        139, DsNsubObjectArray 140, DsNstatusArray 179, DsNobjectClassList 196,
        DsNresourceAccessList 198, DsNresourceList 199, DsNsubObjectClassList 203, DsNeventList
        206, DsNobjectList 216, DsNcommandList 233, DsNimageList 237, DsNstateList 238, DsNrange
        256, DsNcolWidth 257, DsNrowHeight 260, DsNtypeList 269, DsNstatusLength 273,
        DsNgraphData 293, DsNextraData 294, DsNcmdStateList 325, DsNbuttons 340, DsNdbFieldType
        366, DsNdbFieldValue 367
""",
    8: """
        DsNpointArray 40
""",
    9: """
        DsNargList 68
""",
}
ATTRIBUTES = {}  # id -> (name, data type)
for _type, _text in ATTRIBUTE_GROUPS.items():
    for _name, _id in re.findall(r"(\w+)\s+(\d+)", _text):
        ATTRIBUTES[int(_id)] = (_name, _type)
ATTRIBUTE_IDS = {name: i for i, (name, _) in ATTRIBUTES.items()}
assert sorted(ATTRIBUTES) == list(range(368))

# Event types: (type, name, mask bit, mask name).
EVENTS = [
    (0, "unknown event type 0", 0, "DsNnoEventMask"),
    (1, "DsNbuttonPress", 0x1, "DsNbuttonPressMask"),
    (2, "DsNbuttonRelease", 0x2, "DsNbuttonReleaseMask"),
    (3, "DsNmotionNotify", 0x4, "DsNmotionNotifyMask"),
    (4, "DsNkeyPress", 0x8, "DsNkeyPressMask"),
    (5, "DsNmoveWindow", 0x10, "DsNmoveWindowMask"),
    (6, "DsNresizeWindow", 0x20, "DsNresizeWindowMask"),
    (7, "DsNmenuSelect", 0x40, "DsNmenuSelectMask"),
    (8, "DsNfieldSelect", 0x80, "DsNfieldSelectMask"),
    (9, "DsNscrollbarSelect", 0x100, "DsNscrollbarSelectMask"),
    (10, "DsNenterNotify", 0x200, "DsNenterNotifyMask"),
    (11, "DsNleaveNotify", 0x400, "DsNleaveNotifyMask"),
    (12, "DsNsetFocus", 0x800, "DsNsetFocusMask"),
    (13, "DsNoptionSelect", 0, "DsNnoEventMask"),
    (14, "DsNbuttonDPress", 0x2000, "DsNbuttonDPressMask"),
    (15, "DsNclientMessage", 0, "DsNnoEventMask"),
    (16, "DsNtimerEvent", 0x4000, "DsNtimerEventMask"),
    (17, "DsNbuttonSelect", 0x8000, "DsNbuttonSelectMask"),
    (18, "DsNbucketMessage", 0, "DsNnoEventMask"),
    (19, "DsNprocessEvent", 0, "DsNnoEventMask"),
    (20, "DsNchangeFocus", 0x1000, "DsNchangeFocusMask"),
    (21, "DsNsliderSelect", 0x40000, "DsNsliderSelectMask"),
    (22, "DsNcheckBoxSelect", 0x80000, "DsNcheckBoxMask"),
    (23, "DsNlistBoxSelect", 0x100000, "DsNlistBoxMask"),
    (24, "DsNradioBoxSelect", 0x200000, "DsNradioBoxMask"),
    (25, "DsNarmButton", 0x400000, "DsNarmButtonMask"),
    (26, "DsNdisarmButton", 0x800000, "DsNdisarmButtonMask"),
    (27, "DsNoleEvent", 0x1000000, "DsNoleEventMask"),
    (28, "DsNtermination", 0x2000000, "DsNterminationMask"),
    (29, "DsNgridEvent", 0x4000000, "DsNgridEventMask"),
    (30, "DsNDLLEvent", 0x8000000, "DsNDLLEventMask"),
    (31, "DsNtabSelect", 0x10000000, "DsNtabSelectMask"),
    (32, "DsNhelpEvent", 0x20000000, "DsNhelpEventMask"),
    (33, "DsNtreeSelect", 0x40000000, "DsNtreeSelectMask"),
    (34, "DsNioEvent", 0x20000, "DsNioEventMask"),
    (35, "DsNnavigatorEvent", 0x80000000, "DsNnavigatorEventMask"),
    (36, "DsNxmaRequestEvent", 0, "DsNnoEventMask"),
    (37, "DsNchannelEvent", 0, "DsNnoEventMask"),
]
EVENT_NAMES = {t: name for t, name, _, _ in EVENTS}
EVENT_IDS = {name: t for t, name, _, _ in EVENTS}

# Fields of each event type in a class-4 message, in wire order, after the
# i16 type and the i32 target: "l" i32, "s" i16 (signed), "u" u16.
EVENT_FIELDS = {}
for _types, _fields in [
    ((1, 2, 14), "lsslls s"), ((3,), "lsslss"), ((4,), "lls"),
    ((5, 6, 10, 11), "lssss"), ((7, 31), "lu"), ((8, 12, 16, 30), "l"),
    ((9, 21), "lul"), ((17, 25, 26), "luuu"), ((20,), "ll"), ((23, 33), "llls"),
    ((27, 32), "lllll"), ((28,), "lll"), ((29,), "lllllllllss"),
]:
    for _t in _types:
        EVENT_FIELDS[_t] = _fields.replace(" ", "")

# Classes of framed messages.
CLASS_NAMES = {1: "request", 3: "reply", 4: "event", 5: "reply error", 6: "signal",
               7: "sync", 8: "fatal error", 9: "DLL message", 10: "extended event"}

# Blocks with their own form in UTF-8 mode.
STRING_ARRAYS = {"DsNlabelText", "DsNyLabelText", "DsNzLabelText", "DsNlegendText",
                 "DsNstringArray", "DsNenumArray"}
UCS2_BLOCKS = {"DsNfieldData", "DsNfunctionCallVoid"}


def vocabulary():
    return {
        "message_types": MESSAGE_TYPES,
        "object_classes": OBJECT_CLASSES,
        "gpart_kinds": GPART_KINDS,
        "attributes": [[i, ATTRIBUTES[i][0], ATTRIBUTES[i][1]] for i in range(len(ATTRIBUTES))],
        "events": [list(e) for e in EVENTS],
    }


class Short(Exception):
    """The bytes ended inside a message."""


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Short()
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def i16(self):
        return struct.unpack(">h", self.take(2))[0]

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def cstring(self):
        end = self.data.find(b"\0", self.pos)
        if end < 0:
            raise Short()
        b = self.data[self.pos:end]
        self.pos = end + 1
        return b


def text_of(b, utf8):
    return b.decode("utf-8" if utf8 else "latin-1", errors="replace")


def decode_menu_data(r, end):
    version, count = r.i32(), r.i32()
    prefix, suffix = {1: (8, 4), 2: (3, 1), 3: (3, 5)}.get(version, (None, None))
    items = []
    while prefix is not None and r.pos < end and len(items) < count:
        pre = r.take(prefix)
        name = r.take(r.u16()).decode("utf-8", errors="replace")
        suf = r.take(suffix)
        items.append({"prefix": pre.hex(), "name": name, "suffix": suf.hex()})
    return {"version": version, "count": count, "items": items}


def decode_command_strings(r, end):
    version, count = r.i32(), r.i32()
    items = []
    while r.pos < end and len(items) < count:
        head = r.take(4)
        first = r.take(r.u16()).decode("utf-8", errors="replace")
        second = r.take(r.u16()).decode("utf-8", errors="replace")
        items.append({"head": head.hex(), "first": first, "second": second})
    return {"version": version, "count": count, "items": items}


def decode_tree_data(r, end):
    version, nodes, texts = r.i32(), r.i32(), r.i32()
    size = 22 if version == 2 else 18
    node_bytes = r.take(nodes * size)
    items = []
    while r.pos < end and len(items) < texts:
        flag = r.take(1)
        text = r.take(r.u16()).decode("utf-8", errors="replace")
        tail = r.take(6)
        items.append({"flag": flag.hex(), "text": text, "tail": tail.hex()})
    return {"version": version, "nodes": node_bytes.hex(), "texts": items}


def decode_attribute(r, utf8, message_type, masks):
    """One attribute: (id, name, value); masks collects byte ranges to hide."""
    aid = r.i16()
    name, dtype = ATTRIBUTES.get(aid, ("unknown", 0))
    if dtype in (1, 2):
        return aid, name, r.i32()
    if dtype == 3:
        if utf8:
            return aid, name, r.take(r.u16()).decode("utf-8", errors="replace")
        return aid, name, r.cstring().decode("latin-1")
    if dtype == 4:
        n = r.i32()
        start = r.pos
        body = r.take(max(n, 0))
        if utf8 and name in STRING_ARRAYS:
            sub = Reader(body)
            count = sub.u16()
            texts = []
            for _ in range(count):
                length = sub.u16()
                at = sub.pos
                t = sub.take(length).decode("utf-8", errors="replace")
                if message_type == 0 and t.startswith("passwd="):
                    masks.append((start + at + 7, start + at + length))
                    t = "passwd=" + "*" * (len(t) - 7)
                texts.append(t)
            if sub.pos != len(body):
                raise ValueError("string array: %d bytes after the texts" % (len(body) - sub.pos))
            return aid, name, texts
        if utf8 and (name in UCS2_BLOCKS or (name == "DsNdata" and message_type == 15)):
            return aid, name, body.decode("utf-16-le", errors="replace")
        if utf8 and name == "DsNmenuData":
            return aid, name, decode_menu_data(Reader(body), len(body))
        if utf8 and name == "DsNcommandStrings":
            return aid, name, decode_command_strings(Reader(body), len(body))
        if utf8 and name == "DsNtreeData":
            return aid, name, decode_tree_data(Reader(body), len(body))
        if message_type == 0 and name == "DsNdata":
            return aid, name, decode_startup(body, start, masks)
        return aid, name, {"hex": body.hex()}
    if dtype == 5:
        n = r.i32()
        return aid, name, [r.i16() for _ in range(max(n, 0))]
    if dtype in (6, 8):
        n = r.i32()
        return aid, name, [r.i32() for _ in range(max(n, 0))]
    raise ValueError("attribute %d of type %d cannot be decoded" % (aid, dtype))


def decode_startup(body, start, masks):
    """Byte-mode start-up data: name,length,value\\0 ... <END>,"""
    entries = []
    pos = 0
    while pos < len(body):
        if body.startswith(b"<END>,", pos):
            entries.append(["<END>", None])
            break
        c1 = body.index(b",", pos)
        c2 = body.index(b",", c1 + 1)
        name = body[pos:c1].decode("latin-1")
        length = int(body[c1 + 1:c2])
        value = body[c2 + 1:c2 + 1 + length]
        if name == "passwd":
            masks.append((start + c2 + 1, start + c2 + length))
            value = b"*" * max(length - 1, 0) + b"\0"
        entries.append([name, value.rstrip(b"\0").decode("latin-1")])
        pos = c2 + 1 + length
    return {"startup": entries}


def type_name(cls, t):
    if cls in (4, 10):
        return EVENT_NAMES.get(t, "event %d" % t)
    return MESSAGE_TYPES[t] if 0 <= t < len(MESSAGE_TYPES) else "type %d" % t


def decode_stream(data, utf8):
    """Every framed message of data, as transcript records."""
    out = []
    pos = 0
    while True:
        at = data.find(MARKER, pos)
        if at < 0:
            if pos < len(data):
                out.append({"garbage": data[pos:].hex()})
            return out
        if at > pos:
            out.append({"garbage": data[pos:at].hex()})
        r = Reader(data)
        r.pos = at + 2
        masks = []
        rec = {}
        try:
            cls = r.u16()
            rec = {"class": cls, "class_name": CLASS_NAMES.get(cls, "unknown")}
            if cls in (1, 3, 5, 9):
                t, proc, obj, count = r.i16(), r.i32(), r.i32(), r.i32()
                rec.update(type=type_name(cls, t), process=proc, object=obj, count=count)
                if cls != 5:
                    attrs = []
                    for _ in range(count):
                        aid, name, value = decode_attribute(r, utf8, t, masks)
                        attrs.append({"id": aid, "name": name, "value": value})
                    rec["attrs"] = attrs
            elif cls == 4:
                t, target = r.i16(), r.i32()
                rec.update(type=type_name(4, t), target=target)
                rec["values"] = [{"l": r.i32, "s": r.i16, "u": r.u16}[f]() for f in EVENT_FIELDS.get(t, "")]
            elif cls == 6:
                rec.update(kind=r.i16(), first=r.i32(), second=r.i32())
            elif cls == 8:
                rec.update(process=r.i32(), object=r.i32())
            elif cls == 10:
                t, target, obj, count = r.i16(), r.i32(), r.i32(), r.i32()
                rec.update(type=type_name(10, t), target=target, object=obj, count=count)
                rec["attrs"] = [dict(zip(("id", "name", "value"), decode_attribute(r, utf8, -1, masks)))
                                for _ in range(count)]
        except Short:
            rec["short"] = True
            r.pos = len(data)
        raw = bytearray(data[at:r.pos])
        for a, b in masks:
            raw[a - at:b - at] = b"*" * (b - a)
        rec["hex"] = raw.hex()
        out.append(rec)
        pos = r.pos


class Writer:
    def __init__(self):
        self.out = bytearray()

    def i16(self, v):
        self.out += struct.pack(">H", v & 0xFFFF)

    def i32(self, v):
        self.out += struct.pack(">I", v & 0xFFFFFFFF)

    def raw(self, b):
        self.out += b


def attribute_id(key):
    return key if isinstance(key, int) else ATTRIBUTE_IDS[key]


def encode_attribute(w, key, value, utf8):
    aid = attribute_id(key)
    name, dtype = ATTRIBUTES.get(aid, ("unknown", 0))
    w.i16(aid)
    if isinstance(value, dict) and "raw" in value:
        w.raw(bytes.fromhex(value["raw"]))
    elif dtype in (1, 2):
        w.i32(value)
    elif dtype == 3:
        if utf8:
            b = value.encode("utf-8")
            w.i16(len(b))
            w.raw(b)
        else:
            w.raw(value.encode("latin-1") + b"\0")
    elif dtype == 4:
        if isinstance(value, dict):
            body = bytes.fromhex(value["hex"])
        elif utf8 and name in STRING_ARRAYS:
            body = struct.pack(">H", len(value))
            for t in value:
                b = t.encode("utf-8")
                body += struct.pack(">H", len(b)) + b
        elif utf8 and name in UCS2_BLOCKS:
            body = value.encode("utf-16-le")
        elif isinstance(value, list):
            body = b"".join(t.encode("latin-1") + b"\0" for t in value)
        else:
            body = value.encode("latin-1")
        w.i32(len(body))
        w.raw(body)
    elif dtype == 5:
        w.i32(len(value))
        for v in value:
            w.i16(v)
    elif dtype in (6, 8):
        w.i32(len(value))
        for v in value:
            w.i32(v)
    else:
        raise ValueError("attribute %s of type %d cannot be sent" % (key, dtype))


def number(table, value):
    return value if isinstance(value, int) else table[value]


def encode_message(m, utf8):
    w = Writer()
    if "garbage" in m:
        w.raw(bytes.fromhex(m["garbage"]))
    if "raw" in m:
        w.raw(bytes.fromhex(m["raw"]))
        return bytes(w.out)
    cls = m["class"]
    w.raw(MARKER)
    w.i16(cls)
    if cls in (3, 5, 9):
        attrs = m.get("attrs", [])
        w.i16(number({n: i for i, n in enumerate(MESSAGE_TYPES)}, m.get("type", 0)))
        w.i32(m.get("process", 0))
        w.i32(m.get("object", 0))
        w.i32(m.get("count", len(attrs)) if cls != 5 else m.get("count", 0))
        for key, value in attrs:
            encode_attribute(w, key, value, utf8)
    elif cls == 4:
        t = number(EVENT_IDS, m["type"])
        w.i16(t)
        w.i32(m.get("target", 0))
        fields = EVENT_FIELDS.get(t, "")
        values = m.get("values", [0] * len(fields))
        for f, v in zip(fields, values):
            (w.i32 if f == "l" else w.i16)(v)
    elif cls == 6:
        w.i16(m.get("kind", 0))
        w.i32(m.get("first", 0))
        w.i32(m.get("second", 0))
    elif cls == 8:
        w.i32(m.get("process", 0))
        w.i32(m.get("object", 0))
    elif cls == 10:
        attrs = m.get("attrs", [])
        w.i16(number(EVENT_IDS, m["type"]))
        w.i32(m.get("target", 0))
        w.i32(m.get("object", 0))
        w.i32(m.get("count", len(attrs)))
        for key, value in attrs:
            encode_attribute(w, key, value, utf8)
    return bytes(w.out)


def mutate(data, rng):
    """One mutated copy of a message: bytes changed, cut, inserted or a
    length or count field set to an extreme."""
    b = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(6)
        if not b:
            break
        at = rng.randrange(len(b))
        if op == 0:
            b[at] ^= 1 << rng.randrange(8)
        elif op == 1:
            b[at] = rng.choice([0x00, 0x7F, 0x80, 0xFF, 0x9A, 0xEA])
        elif op == 2:
            del b[at:at + rng.randint(1, 8)]
        elif op == 3:
            b[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif op == 4 and at + 4 <= len(b):
            b[at:at + 4] = struct.pack(">i", rng.choice([-1, -0x80000000, 0x7FFFFFFF, 33, 0x10000, 1 << 24]))
        elif op == 5 and at + 2 <= len(b):
            b[at:at + 2] = struct.pack(">H", rng.choice([0, 2, 9, 11, 367, 368, 0xFFFF]))
    return bytes(b)


def main(argv):
    utf8 = "--utf8" in argv
    args = [a for a in argv[1:] if not a.startswith("--")]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    if args[0] == "vocab":
        v = vocabulary()
        for i, name in enumerate(v["message_types"]):
            print("message %d %s" % (i, name))
        for i, name in enumerate(v["object_classes"]):
            print("class %d %s" % (i, name))
        for i, name in enumerate(v["gpart_kinds"]):
            print("gpart %d %s" % (i, name))
        for i, name, dtype in v["attributes"]:
            print("attribute %d %s %d" % (i, name, dtype))
        for t, name, mask, mask_name in v["events"]:
            print("event %d %s %#x %s" % (t, name, mask, mask_name))
    elif args[0] == "decode":
        for rec in decode_stream(sys.stdin.buffer.read(), utf8):
            sys.stdout.write(json.dumps(rec) + "\n")
    elif args[0] == "encode":
        for line in sys.stdin:
            if line.strip():
                sys.stdout.buffer.write(encode_message(json.loads(line), utf8))
    elif args[0] == "mutate":
        rng = random.Random(int(args[1]))
        messages = [encode_message(json.loads(line), utf8) for line in sys.stdin if line.strip()]
        for _ in range(int(args[2])):
            sys.stdout.write(mutate(rng.choice(messages), rng).hex() + "\n")
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
