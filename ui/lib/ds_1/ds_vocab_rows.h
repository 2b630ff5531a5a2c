// The display protocol's vocabulary as lists: message types, object classes,
// graphic-part kinds, attributes with their data types, event types with
// their mask bits, and the protocol library's own texts. Both ends number
// everything the same way and a row's number is its position, so rows are
// only ever appended; ds_vocab.cpp builds the tables and the enums from
// these lists and checks the numbering at compile time and at connection.
//
//   X(number, name)                        message types, classes, part kinds
//   X(id, data type, name)                 attributes (data types: ds_types.h)
//   X(type, name, mask bit, mask name)     event types 1..37 (0 is no event)
//   X(keyword, default text)               protocol texts
//
// ORDER: every list is in number order; never reorder or renumber a row.
#pragma once

#define DS_MESSAGE_TYPES(X) \
  X(0, InitServer) \
  X(1, CreateProcess) \
  X(2, CreateCWindow) \
  X(3, ChangeProcess) \
  X(4, ChangeWindow) \
  X(5, DestroyWindow) \
  X(6, CreateMainWindow) \
  X(7, DrawCPrim) \
  X(8, DestroyProcess) \
  X(9, LinkObject) \
  X(10, CloseServer) \
  X(11, SetStatusField) \
  X(12, GetServer) \
  X(13, PrintString) \
  X(14, ChangeCWindow) \
  X(15, PrintPrimitive) \
  X(16, ChangeMainWindow) \
  X(17, GetMainWindow) \
  X(18, GetCWindow) \
  X(19, ChangeServer) \
  X(20, SendMessage) \
  X(21, GetWindow) \
  X(22, PrintAux) \
  X(23, CreateObject) \
  X(24, ChangeObject) \
  X(25, GetObject) \
  X(26, QueryObject) \
  X(27, DestroyObject) \
  X(28, CreateSubObject) \
  X(29, ChangeSubObject) \
  X(30, GetSubObject) \
  X(31, QuerySubObject) \
  X(32, DestroySubObject) \
  X(33, FieldInput) \
  X(34, GetObjectClassList) \
  X(35, GetObjectClass) \
  X(36, GetSubObjectClass) \
  X(37, GetResource) \
  X(38, SendEvent) \
  X(39, GetEventClass) \
  X(40, SendDLL) \
  X(41, RecvDLL) \
  X(42, XmaReply)

// The names become unscoped enumerators, so they share one namespace with the message, part kind,
// attribute and event names, and a name used in two lists does not compile. Some numbers do double
// duty: DsCcascadeButton (9), DsCmenuButton (14) and DsCmenuCheckBox (36) are also the item kinds
// inside menus, and DsCspeedBarButton (26) is the kind inside a DsCspeedBar; DsSubObjectTypeName
// depends on this. Appending class 65 means raising DS_NUM_OBJECT_CLASSES to 66, since DsIsObject
// and DsObjectTypeName take their upper limit from it.
#define DS_OBJECT_CLASSES(X) \
  X(0, DsCtypeless) \
  X(1, DsCshellWindow) \
  X(2, DsCmwindow) \
  X(3, DsCcwindow) \
  X(4, DsCgwindow) \
  X(5, DsCpwindow) \
  X(6, DsCbarMenu) \
  X(7, DsCpopupMenu) \
  X(8, DsCpulldownMenu) \
  X(9, DsCcascadeButton) \
  X(10, DsCseparator) \
  X(11, DsCcolormap) \
  X(12, DsCpushButton) \
  X(13, DsCgpart) \
  X(14, DsCmenuButton) \
  X(15, DsClabel) \
  X(16, DsCrowColumn) \
  X(17, DsCbarButton) \
  X(18, DsCfield) \
  X(19, DsCscrollbar) \
  X(20, DsCframe) \
  X(21, DsCarrowButton) \
  X(22, DsCgc) \
  X(23, DsCacceleratorTable) \
  X(24, DsCscrollWindow) \
  X(25, DsCspeedBar) \
  X(26, DsCspeedBarButton) \
  X(27, DsCcheckBox) \
  X(28, DsCfontSet) \
  X(29, DsCradioBox) \
  X(30, DsCradioButton) \
  X(31, DsCpixmap) \
  X(32, DsClistBox) \
  X(33, DsCcomBox) \
  X(34, DsCdDComBox) \
  X(35, DsCdDListBox) \
  X(36, DsCmenuCheckBox) \
  X(37, DsCpasswordField) \
  X(38, DsCtemplate) \
  X(39, DsCdrawnButton) \
  X(40, DsCtext) \
  X(41, DsCslider) \
  X(42, DsCtoolBar) \
  X(43, DsCcolorCell) \
  X(44, DsColeClassFactory) \
  X(45, DsColeServer) \
  X(46, DsColeAutomation) \
  X(47, DsCtabButton) \
  X(48, DsCapplication) \
  X(49, DsCfile) \
  X(50, DsChelpViewer) \
  X(51, DsCgrid) \
  X(52, DsCtabFrame) \
  X(53, DsCstatusBar) \
  X(54, DsCtrackbar) \
  X(55, DsCgraph) \
  X(56, DsCclipboard) \
  X(57, DsCtree) \
  X(58, DsCurl) \
  X(59, DsCmessageBox) \
  X(60, DsCbrowseButton) \
  X(61, DsCfileDialog) \
  X(62, DsCnavigator) \
  X(63, DsCxmaClient) \
  X(64, DsCdateTime)

// These numbers are separate from the object classes and have a meaning only together with the
// class DsCgwindow: part kind 5 is DsCgpRectangle, while object class 5 is DsCpwindow. Do not pass
// one where the other is expected; both end up as plain int, so the compiler does not object. Kind
// 0 is a valid row here and DsSubObjectTypeName returns its name, whereas DsObjectTypeName rejects
// class 0. The valid range is 0 to 12, and kind 13 gives "unknown subobject type".
#define DS_GPART_KINDS(X) \
  X(0, DsCgpAnytype) \
  X(1, DsCgpText) \
  X(2, DsCgpLine) \
  X(3, DsCgpPolyline) \
  X(4, DsCgpPolygon) \
  X(5, DsCgpRectangle) \
  X(6, DsCgpArc) \
  X(7, DsCgpPie) \
  X(8, DsCgpImage) \
  X(9, DsCgpComposite) \
  X(10, DsCgpOleSite) \
  X(11, DsCgpGroupBox) \
  X(12, DsCgpHeader)

// The middle column fixes how the value travels, so changing it changes the bytes of every message
// that carries the attribute, and both ends must agree. DsNstring (11) has type 3 and is sent as
// text, DsNpointArray (40) has type 8 and is sent as a count and 32-bit values, and DsNargList
// (68) has type 9 and cannot be sent. Row 0 only keeps index equal to id: the type lookups return
// 0 for it, not the 1 listed. Appending id 368 needs DS_NUM_ATTRIBUTES raised to 369 and
// ds_attr_mask_size to 47, because 46 bytes hold just 368 bits.
#define DS_ATTRIBUTES(X) \
  X(0, 1, DsNnone) \
  X(1, 2, DsNforeground) \
  X(2, 2, DsNbackground) \
  X(3, 1, DsNx) \
  X(4, 1, DsNy) \
  X(5, 1, DsNwidth) \
  X(6, 1, DsNheight) \
  X(7, 2, DsNparent) \
  X(8, 2, DsNprocess) \
  X(9, 2, DsNobject) \
  X(10, 2, DsNinputMask) \
  X(11, 3, DsNstring) \
  X(12, 2, DsNcontext) \
  X(13, 1, DsNmapped) \
  X(14, 3, DsNname) \
  X(15, 3, DsNtitle) \
  X(16, 1, DsNborderWidth) \
  X(17, 1, DsNrow) \
  X(18, 1, DsNcolumn) \
  X(19, 1, DsNrows) \
  X(20, 1, DsNcolumns) \
  X(21, 2, DsNacceleratorTable) \
  X(22, 3, DsNmnemonic) \
  X(23, 1, DsNshowAsDefault) \
  X(24, 1, DsNcodeFeature) \
  X(25, 2, DsNsubObject) \
  X(26, 1, DsNshowState) \
  X(27, 1, DsNfieldNumber) \
  X(28, 6, DsNproperties) \
  X(29, 2, DsNfont) \
  X(30, 1, DsNbackgroundMode) \
  X(31, 1, DsNattribute) \
  X(32, 1, DsNrefresh) \
  X(33, 4, DsNdata) \
  X(34, 1, DsNdataType) \
  X(35, 2, DsNframeBackground) \
  X(36, 1, DsNtype) \
  X(37, 6, DsNchildren) \
  X(38, 1, DsNmode) \
  X(39, 1, DsNsize) \
  X(40, 8, DsNpointArray) \
  X(41, 1, DsNiconic) \
  X(42, 5, DsNshortArray) \
  X(43, 2, DsNgc) \
  X(44, 2, DsNwindow) \
  X(45, 2, DsNpart) \
  X(46, 5, DsNgeometry) \
  X(47, 6, DsNlongArray) \
  X(48, 2, DsNgcMask) \
  X(49, 1, DsNpartType) \
  X(50, 2, DsNflags) \
  X(51, 1, DsNdevice) \
  X(52, 2, DsNreturnValue) \
  X(53, 2, DsNmenu) \
  X(54, 2, DsNmenuItem) \
  X(55, 2, DsNprocessGroup) \
  X(56, 2, DsNtimerId) \
  X(57, 2, DsNinterval) \
  X(58, 1, DsNcontrolType) \
  X(59, 2, DsNdisplay) \
  X(60, 2, DsNsubMenu) \
  X(61, 1, DsNserverType) \
  X(62, 3, DsNserverVersion) \
  X(63, 2, DsNbarMenu) \
  X(64, 2, DsNframeForeground) \
  X(65, 2, DsNborderColor) \
  X(66, 2, DsNfocusColor) \
  X(67, 1, DsNobjectType) \
  X(68, 9, DsNargList) \
  X(69, 2, DsNsetState) \
  X(70, 2, DsNgridX) \
  X(71, 2, DsNgridY) \
  X(72, 2, DsNgridWidth) \
  X(73, 2, DsNgridHeight) \
  X(74, 2, DsNgridStyle) \
  X(75, 2, DsNgridColor) \
  X(76, 2, DsNnumRows) \
  X(77, 2, DsNnumColumns) \
  X(78, 2, DsNshadowThickness) \
  X(79, 1, DsNshadowType) \
  X(80, 2, DsNvspace) \
  X(81, 2, DsNhspace) \
  X(82, 2, DsNfixedDimension) \
  X(83, 2, DsNpacking) \
  X(84, 2, DsNeditable) \
  X(85, 2, DsNmaxLength) \
  X(86, 2, DsNcursorPosition) \
  X(87, 2, DsNitemId) \
  X(88, 2, DsNrightToLeft) \
  X(89, 2, DsNspace) \
  X(90, 2, DsNitemAttr) \
  X(91, 2, DsNprevItemId) \
  X(92, 2, DsNretValue) \
  X(93, 2, DsNshowArrows) \
  X(94, 2, DsNfontSet) \
  X(95, 1, DsNarrowType) \
  X(96, 2, DsNset) \
  X(97, 2, DsNorientation) \
  X(98, 2, DsNsliderSize) \
  X(99, 2, DsNsliderLength) \
  X(100, 2, DsNsliderValue) \
  X(101, 2, DsNmaximum) \
  X(102, 2, DsNincrement) \
  X(103, 2, DsNpageIncrement) \
  X(104, 2, DsNminimum) \
  X(105, 3, DsNmirror) \
  X(106, 2, DsNjustify) \
  X(107, 2, DsNminColumns) \
  X(108, 2, DsNmaxColumns) \
  X(109, 2, DsNminRows) \
  X(110, 2, DsNmaxRows) \
  X(111, 2, DsNminWidth) \
  X(112, 2, DsNmaxWidth) \
  X(113, 2, DsNminHeight) \
  X(114, 2, DsNmaxHeight) \
  X(115, 2, DsNrootX) \
  X(116, 2, DsNrootY) \
  X(117, 6, DsNcolorTable) \
  X(118, 2, DsNcolormap) \
  X(119, 2, DsNpixmap) \
  X(120, 2, DsNnumColors) \
  X(121, 2, DsNscrollBarPlacement) \
  X(122, 1, DsNvpBorderWidth) \
  X(123, 1, DsNtopItem) \
  X(124, 1, DsNmaxWindowSize) \
  X(125, 1, DsNnumPixels) \
  X(126, 2, DsNinferiorPointerCursor) \
  X(127, 2, DsNpopupChild) \
  X(128, 2, DsNeventMask) \
  X(129, 2, DsNselectedId) \
  X(130, 2, DsNtoggleBehavior) \
  X(131, 2, DsNinsensitiveImage) \
  X(132, 2, DsNinvertImage) \
  X(133, 2, DsNchildPosX) \
  X(134, 2, DsNchildPosY) \
  X(135, 2, DsNeditMode) \
  X(136, 2, DsNwordWrap) \
  X(137, 2, DsNselectionCount) \
  X(138, 2, DsNselected) \
  X(139, 6, DsNselectionArray) \
  X(140, 6, DsNsubObjectArray) \
  X(141, 2, DsNitemCount) \
  X(142, 1, DsNallowMultiSelection) \
  X(143, 2, DsNgcFunction) \
  X(144, 2, DsNgcForeground) \
  X(145, 2, DsNgcBackground) \
  X(146, 2, DsNgcFillColor) \
  X(147, 2, DsNgcLineWidth) \
  X(148, 2, DsNgcLineStyle) \
  X(149, 2, DsNgcFillStyle) \
  X(150, 2, DsNgcFontSet) \
  X(151, 2, DsNgcTextStyle) \
  X(152, 2, DsNgcCapStyle) \
  X(153, 2, DsNgcJoinStyle) \
  X(154, 3, DsNfsTypeface) \
  X(155, 2, DsNfsWeight) \
  X(156, 2, DsNfsSlant) \
  X(157, 2, DsNfsHeight) \
  X(158, 2, DsNfsPoints) \
  X(159, 2, DsNfsSpacing) \
  X(160, 2, DsNfsWidth) \
  X(161, 2, DsNfsBaseline) \
  X(162, 2, DsNfsMaWidth) \
  X(163, 2, DsNkeyboardLang) \
  X(164, 2, DsNfirstSubObject) \
  X(165, 2, DsNlastSubObject) \
  X(166, 2, DsNnextSubObject) \
  X(167, 2, DsNprevSubObject) \
  X(168, 2, DsNrefSubObject) \
  X(169, 1, DsNxo) \
  X(170, 1, DsNyo) \
  X(171, 1, DsNxn) \
  X(172, 1, DsNyn) \
  X(173, 1, DsNboxX) \
  X(174, 1, DsNboxY) \
  X(175, 1, DsNboxWidth) \
  X(176, 1, DsNboxHeight) \
  X(177, 1, DsNangle) \
  X(178, 1, DsNrotation) \
  X(179, 6, DsNstatusArray) \
  X(180, 1, DsNsequence) \
  X(181, 1, DsNcursorRow) \
  X(182, 1, DsNcursorColumn) \
  X(183, 1, DsNmarginLeft) \
  X(184, 1, DsNmarginRight) \
  X(185, 1, DsNmarginTop) \
  X(186, 1, DsNmarginBottom) \
  X(187, 3, DsNevents) \
  X(188, 3, DsNoinp) \
  X(189, 3, DsNoptions) \
  X(190, 1, DsNminl) \
  X(191, 1, DsNmaxl) \
  X(192, 1, DsNmaxbytes) \
  X(193, 1, DsNnumObjectClasses) \
  X(194, 1, DsNnumResources) \
  X(195, 1, DsNnumSubObjectClasses) \
  X(196, 6, DsNobjectClassList) \
  X(197, 3, DsNobjectClassName) \
  X(198, 6, DsNresourceAccessList) \
  X(199, 6, DsNresourceList) \
  X(200, 3, DsNresourceName) \
  X(201, 1, DsNresourceType) \
  X(202, 1, DsNsubObjectClass) \
  X(203, 6, DsNsubObjectClassList) \
  X(204, 3, DsNsubObjectClassName) \
  X(205, 1, DsNnumEvents) \
  X(206, 6, DsNeventList) \
  X(207, 3, DsNeventName) \
  X(208, 3, DsNeventMaskName) \
  X(209, 3, DsNclassId) \
  X(210, 3, DsNprogId) \
  X(211, 1, DsNmultiInstance) \
  X(212, 3, DsNappName) \
  X(213, 3, DsNdocName) \
  X(214, 1, DsNoleNotify) \
  X(215, 4, DsNnativeData) \
  X(216, 6, DsNobjectList) \
  X(217, 2, DsNmodified) \
  X(218, 2, DsNverb) \
  X(219, 2, DsNerror) \
  X(220, 3, DsNdllName) \
  X(221, 3, DsNfunctionCall) \
  X(222, 3, DsNreturnString) \
  X(223, 2, DsNformat) \
  X(224, 2, DsNdialog) \
  X(225, 2, DsNresizable) \
  X(226, 2, DsNmodal) \
  X(227, 2, DsNinsideParent) \
  X(228, 2, DsNoverlapheight) \
  X(229, 2, DsNtabSelected) \
  X(230, 2, DsNclose) \
  X(231, 2, DsNsuperiorPointerCursor) \
  X(232, 4, DsNmenuData) \
  X(233, 6, DsNcommandList) \
  X(234, 2, DsNrefCommand) \
  X(235, 2, DsNfunction) \
  X(236, 2, DsNtemplate) \
  X(237, 6, DsNimageList) \
  X(238, 6, DsNstateList) \
  X(239, 3, DsNcommandLine) \
  X(240, 3, DsNdirectory) \
  X(241, 3, DsNstdin) \
  X(242, 3, DsNstdout) \
  X(243, 3, DsNstderr) \
  X(244, 2, DsNstatus) \
  X(245, 2, DsNexitCode) \
  X(246, 3, DsNfileName) \
  X(247, 2, DsNcreateMode) \
  X(248, 2, DsNaccessMode) \
  X(249, 2, DsNreadSize) \
  X(250, 2, DsNenabled) \
  X(251, 3, DsNwindowName) \
  X(252, 2, DsNreason) \
  X(253, 2, DsNfreezeColumns) \
  X(254, 2, DsNrowHeader) \
  X(255, 2, DsNcolHeader) \
  X(256, 6, DsNrange) \
  X(257, 6, DsNcolWidth) \
  X(258, 2, DsNcontrol) \
  X(259, 3, DsNenum) \
  X(260, 6, DsNrowHeight) \
  X(261, 2, DsNmultiLine) \
  X(262, 2, DsNpasswordField) \
  X(263, 2, DsNzoom) \
  X(264, 2, DsNfixedWidth) \
  X(265, 2, DsNfixedHeight) \
  X(266, 4, DsNcommandStrings) \
  X(267, 2, DsNdockable) \
  X(268, 2, DsNgravity) \
  X(269, 6, DsNtypeList) \
  X(270, 2, DsNbuttonState) \
  X(271, 2, DsNbutton) \
  X(272, 2, DsNstatusInd) \
  X(273, 6, DsNstatusLength) \
  X(274, 3, DsNstatusText) \
  X(275, 2, DsNstatusPane) \
  X(276, 2, DsNtickStyle) \
  X(277, 2, DsNtickFreq) \
  X(278, 2, DsNblockMode) \
  X(279, 2, DsNgridType) \
  X(280, 4, DsNreturnCall) \
  X(281, 2, DsNappendMode) \
  X(282, 2, DsNhelpType) \
  X(283, 2, DsNgridEnableSelection) \
  X(284, 3, DsNtoolTip) \
  X(285, 2, DsNgridSetState) \
  X(286, 2, DsNstartHelpMode) \
  X(287, 2, DsNminWindowSize) \
  X(288, 2, DsNbinaryMode) \
  X(289, 2, DsNnumSets) \
  X(290, 2, DsNthisSet) \
  X(291, 2, DsNnumPoints) \
  X(292, 2, DsNthisPoint) \
  X(293, 6, DsNgraphData) \
  X(294, 6, DsNextraData) \
  X(295, 2, DsNgraphType) \
  X(296, 2, DsNgraphStyle) \
  X(297, 2, DsNdrawMode) \
  X(298, 2, DsNgridLineStyle) \
  X(299, 3, DsNgraphTitle) \
  X(300, 3, DsNleftTitle) \
  X(301, 2, DsNleftTitleStyle) \
  X(302, 3, DsNrightTitle) \
  X(303, 2, DsNrightTitleStyle) \
  X(304, 3, DsNbottomTitle) \
  X(305, 2, DsNlabels) \
  X(306, 2, DsNlabelStyle) \
  X(307, 2, DsNlabelEvery) \
  X(308, 4, DsNlabelText) \
  X(309, 4, DsNyLabelText) \
  X(310, 4, DsNzLabelText) \
  X(311, 2, DsNlegendPos) \
  X(312, 2, DsNlegendSize) \
  X(313, 2, DsNlegendStyle) \
  X(314, 4, DsNlegendText) \
  X(315, 2, DsNlineStats) \
  X(316, 2, DsNbackgroundStyle) \
  X(317, 2, DsNbackgroundColor) \
  X(318, 2, DsNbackgroundUse) \
  X(319, 2, DsNforegroundColor) \
  X(320, 2, DsNforegroundUse) \
  X(321, 2, DsNelevation) \
  X(322, 2, DsNtrue3D) \
  X(323, 2, DsNperspective) \
  X(324, 2, DsNgridFooter) \
  X(325, 6, DsNcmdStateList) \
  X(326, 2, DsNclipDataType) \
  X(327, 4, DsNfieldData) \
  X(328, 4, DsNstringArray) \
  X(329, 2, DsNhelpButton) \
  X(330, 4, DsNtreeData) \
  X(331, 2, DsNoffset) \
  X(332, 2, DsNconvertSoftReturn) \
  X(333, 2, DsNeventReasonMask) \
  X(334, 2, DsNlevelMode) \
  X(335, 2, DsNvisible) \
  X(336, 2, DsNpageMode) \
  X(337, 2, DsNsynchronized) \
  X(338, 2, DsNextendedEvents) \
  X(339, 2, DsNpopupMenu) \
  X(340, 6, DsNbuttons) \
  X(341, 2, DsNdefaultButton) \
  X(342, 3, DsNbuttonNames) \
  X(343, 2, DsNcompany) \
  X(344, 3, DsNtable) \
  X(345, 3, DsNdragNames) \
  X(346, 3, DsNdefaultFileExtension) \
  X(347, 2, DsNdialogType) \
  X(348, 3, DsNfileFilter) \
  X(349, 2, DsNfileIndex) \
  X(350, 4, DsNfileNameArray) \
  X(351, 3, DsNsession) \
  X(352, 3, DsNquery) \
  X(353, 2, DsNaction) \
  X(354, 2, DsNindexBased) \
  X(355, 4, DsNfunctionCallVoid) \
  X(356, 2, DsNanchor) \
  X(357, 3, DsNdialogTitle) \
  X(358, 2, DsNfileCount) \
  X(359, 2, DsNfileFilterIndex) \
  X(360, 2, DsNurlDetection) \
  X(361, 2, DsNdateTimeStyle) \
  X(362, 2, DsNdateTimeOptions) \
  X(363, 3, DsNdateTimeFormat) \
  X(364, 3, DsNtoday) \
  X(365, 4, DsNenumArray) \
  X(366, 6, DsNdbFieldType) \
  X(367, 6, DsNdbFieldValue)

// The mask bit does not follow from the type number, so take it from the row or DsEventMask and do
// not compute it: type 14 has 0x2000 but type 20 has 0x1000, and type 34 has 0x20000. Types with
// mask 0 have no bit to select them by. Of the 32 bits only 0x10000 is unused, so a new type can
// take that bit or 0. Type 35 uses the top bit, which is why masks are kept as uint32_t. The mask
// name is only turned into a string and may repeat, while the event name becomes an enumerator and
// must be unique.
#define DS_EVENT_TYPES(X) \
  X(1, DsNbuttonPress, 0x1, DsNbuttonPressMask) \
  X(2, DsNbuttonRelease, 0x2, DsNbuttonReleaseMask) \
  X(3, DsNmotionNotify, 0x4, DsNmotionNotifyMask) \
  X(4, DsNkeyPress, 0x8, DsNkeyPressMask) \
  X(5, DsNmoveWindow, 0x10, DsNmoveWindowMask) \
  X(6, DsNresizeWindow, 0x20, DsNresizeWindowMask) \
  X(7, DsNmenuSelect, 0x40, DsNmenuSelectMask) \
  X(8, DsNfieldSelect, 0x80, DsNfieldSelectMask) \
  X(9, DsNscrollbarSelect, 0x100, DsNscrollbarSelectMask) \
  X(10, DsNenterNotify, 0x200, DsNenterNotifyMask) \
  X(11, DsNleaveNotify, 0x400, DsNleaveNotifyMask) \
  X(12, DsNsetFocus, 0x800, DsNsetFocusMask) \
  X(13, DsNoptionSelect, 0, DsNnoEventMask) \
  X(14, DsNbuttonDPress, 0x2000, DsNbuttonDPressMask) \
  X(15, DsNclientMessage, 0, DsNnoEventMask) \
  X(16, DsNtimerEvent, 0x4000, DsNtimerEventMask) \
  X(17, DsNbuttonSelect, 0x8000, DsNbuttonSelectMask) \
  X(18, DsNbucketMessage, 0, DsNnoEventMask) \
  X(19, DsNprocessEvent, 0, DsNnoEventMask) \
  X(20, DsNchangeFocus, 0x1000, DsNchangeFocusMask) \
  X(21, DsNsliderSelect, 0x40000, DsNsliderSelectMask) \
  X(22, DsNcheckBoxSelect, 0x80000, DsNcheckBoxMask) \
  X(23, DsNlistBoxSelect, 0x100000, DsNlistBoxMask) \
  X(24, DsNradioBoxSelect, 0x200000, DsNradioBoxMask) \
  X(25, DsNarmButton, 0x400000, DsNarmButtonMask) \
  X(26, DsNdisarmButton, 0x800000, DsNdisarmButtonMask) \
  X(27, DsNoleEvent, 0x1000000, DsNoleEventMask) \
  X(28, DsNtermination, 0x2000000, DsNterminationMask) \
  X(29, DsNgridEvent, 0x4000000, DsNgridEventMask) \
  X(30, DsNDLLEvent, 0x8000000, DsNDLLEventMask) \
  X(31, DsNtabSelect, 0x10000000, DsNtabSelectMask) \
  X(32, DsNhelpEvent, 0x20000000, DsNhelpEventMask) \
  X(33, DsNtreeSelect, 0x40000000, DsNtreeSelectMask) \
  X(34, DsNioEvent, 0x20000, DsNioEventMask) \
  X(35, DsNnavigatorEvent, 0x80000000, DsNnavigatorEventMask) \
  X(36, DsNxmaRequestEvent, 0, DsNnoEventMask) \
  X(37, DsNchannelEvent, 0, DsNnoEventMask)

// Rows here have no number; the keyword identifies them. It becomes a global variable, the string
// that DsKeyword returns and the name in the row given to the text file reader, so renaming one
// affects the code and the text sets alike. The conversions in a text must match, in order and
// type, the arguments its users pass: DsMessageName gives DS_UNKNOWNMESS one int for its %d, while
// DS_INTERR is reported without arguments and must have none. The same holds for a translated text
// that replaces a default. A new row also needs DS_NUM_TEXTS raised, which sizes the row array.
#define DS_TEXTS(X) \
  X(DS_TEXT0, "Text number 0") \
  X(DS_ERRORIN, "** Error in function %s\n\t") \
  X(DS_WARNINGIN, "** Warning in function") \
  X(DS_NOCREATEFILE, "Cannot create %s\n") \
  X(DS_NOCREATEPIPE, "Failed to create pipe\n") \
  X(DS_NORESPONSE, "No response of display server\n") \
  X(DS_NOUSERDIRFILE, "Can't open session file %s/lib/user/%s\n") \
  X(DS_OPENFAILED, "Open on %s failed\n") \
  X(DS_OPENLOGFAILED, "Cannot open logfile %s\n") \
  X(DS_CONNECTFAILED, "%s failed to connect to %s\n") \
  X(DS_STARTFAILED, "Failed to start %s\n") \
  X(DS_FORKFAILED, "Fork failed\n") \
  X(DS_UNKNOWNSERVER, "Unkown display server\n") \
  X(DS_SIGTABLECORRUPT, "Signal table corrupted\n") \
  X(DS_EVTTABLECORRUPT, "Event table is corrupted\n") \
  X(DS_MESSTBLECORRUPT, "Message table is corrupted\n") \
  X(DS_REPLYNOTCURRENT, "Reply %s is not the current type %s\n") \
  X(DS_REQNOTCURRENT, "Request %s is not the current type %s\n") \
  X(DS_REQNOTSET, "Request type not set\n") \
  X(DS_REPLYNOTSET, "Reply type not set\n") \
  X(DS_NOWRITEMESS, "Unable to write message, stream is closed\n") \
  X(DS_ATTRNOTLIST, "Attribute %s not in attribute list\n") \
  X(DS_UNKNOWNMESSCLASS, "Message class %d unknown\n") \
  X(DS_UNKNOWNEVENT, "Unknown event type %d\n") \
  X(DS_UNKNOWNMESS, "Unknown message type %d\n") \
  X(DS_UNKNOWNATTR, "Attribute of unknown type %d\n") \
  X(DS_UNKNOWNOBJ, "Object of unknown type %d\n") \
  X(DS_UNKNOWNDATA, "Unknown data type : %d\n") \
  X(DS_UNKNOWNACTION, "Unknown action %s\n") \
  X(DS_UNKNOWNSIG, "Unknown signal type %d\n") \
  X(DS_NOMESS, "No message found in stream\n") \
  X(DS_ATTRNOFREE, "Previous  attribute was not freed\n") \
  X(DS_TOOLONGSTR, "Received string is too long\n") \
  X(DS_TOOMANYSTR, "Receiving too many strings\n") \
  X(DS_CANNOTALLOC, "Cannot allocate  %d bytes\n") \
  X(DS_SELECTFAILED, "Select failed on stream %d - fileno %d\n") \
  X(DS_DUBLICATETIMERS, "dublicate timer id %d in process %d\n") \
  X(DS_UNKNOWNTIMER, "unknown timer id %d in process %d\n") \
  X(DS_NOPROC, "Unknown process %d\n") \
  X(DS_NOPGRP, "Unknown process group %d\n") \
  X(DS_NOPGRPEVT, "Unknown process group %d in event type %s\n") \
  X(DS_EVTLOAD, "Event queue overloading, size=%d\n") \
  X(DS_INTERR, "Internal error\n") \
  X(DS_CONNECTMANUAL, "Debug mode - connect %s manual (hint: use the -manual option)\n") \
  X(DS_MANUALCONNECTED, "Debug mode - %s is connected\n") \
  X(DS_RECEIVER, "  receiver:%d \n") \
  X(DS_VALUE, "  value  : %d\n") \
  X(DS_ATTR, "  attribute %20s : ") \
  X(DS_ELEMENTNULL, "element NULL\n") \
  X(DS_SENDSIGNAL, "sending signal %s\n") \
  X(DS_SENDEVENT, "<< Event type: %s, process: %d, object: %d\n") \
  X(DS_SENDEXTEVENT, "<< Extended event type: %s, process: %d, object: %d\n") \
  X(DS_SENDATTR, "sending attribute %s\n") \
  X(DS_RECREQ, "** Request %s received for process %ld,object %ld\n") \
  X(DS_WAITSTARTSERVER, "Waiting for server to connect ") \
  X(DS_OKSTARTSERVER, "\nServer is connected\n") \
  X(DS_WAITENDSERVER, "Waiting for server to end ") \
  X(DS_OKENDSERVER, "\nServer has ended\n") \
  X(DS_KEYWORDMESS, "keyword : %s\n\tmessage : %s") \
  X(DS_KEYWORDDEBUGMESS, "keyword : %s\n\tfile    : %s\n\tline    : %d\n\tmessage : %s") \
  X(DS_REQERR, "** Request Error **\n") \
  X(DS_REQERRMESS, "process terminated by display server") \
  X(DS_HELLO, "Display Server started\n") \
  X(DS_GOODBY, "Display Server ended -- %s\n") \
  X(DS_DUPLICATEATTR, "Attribute %s is already set\n")
