// The window's components as data: kind, place, size, text, items, state at
// start, tab order and handler, in client pixels at 96 dots per inch. Every
// face builds its widgets from this table, so the layout is written once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace MainUnit {

enum class Component : std::uint8_t {
    Label1,
    Label2,
    Label3,
    Label4,
    Shape1,
    Shape2,
    Shape3,
    Shape4,
    Shape5,
    Pere1,
    Pri1,
    Pere2,
    Pri2,
    Button1,
    Find,
    NormalATH,
    OpenM,
    NoCom,
    Free,
    CloseM,
    BitBtn4,
    BitBtn5,
    Number,
    Call,
    Status,
    BitRate,
    Timer1,
};
inline constexpr std::size_t kComponentCount = static_cast<std::size_t>(Component::Timer1) + 1;

enum class Kind : std::uint8_t {
    Label,       // static text
    Line,        // a one-pixel line shape
    SendBox,     // multi-line edit, both scroll bars
    ReceiveBox,  // multi-line edit, read-only, both scroll bars
    Button,      // push button
    ComboList,   // drop-down list, choice only
    Edit,        // single-line edit
    StatusLine,  // status line with one simple panel
    Timer,       // no face of its own
};

struct LayoutEntry {
    Component id;
    std::string_view name;
    Kind kind;
    int left, top, width, height;
    std::string_view text;  // UTF-8
    std::span<const std::string_view> items;
    int itemIndex;  // chosen item of a list, -1 otherwise
    bool enabled;
    int tabOrder;  // -1: takes no focus
    std::string_view handler;
    int maxLength;  // edits: characters, 0 for no limit
};

inline constexpr std::string_view kCaption = "Демонстрационная программа";
inline constexpr int kClientWidth = 566;
inline constexpr int kClientHeight = 471;
inline constexpr std::string_view kFontFamily = "MS Sans Serif";
inline constexpr int kFontPixelHeight = 11;  // 8 points at 96 dots per inch
inline constexpr int kTimer1Interval = 333;  // ms

inline constexpr std::array<std::string_view, 4> kPortItems = {"COM1", "COM2", "COM3", "COM4"};
inline constexpr std::array<std::string_view, 13> kSpeedItems = {
    "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200"};

inline constexpr std::array<LayoutEntry, kComponentCount> kComponents = {{
    {Component::Label1, "Label1", Kind::Label, 18, 56, 132, 13, "Передача первого канала", {}, -1, true, -1, "", 0},
    {Component::Label2, "Label2", Kind::Label, 302, 56, 131, 13, "Передача второго канала", {}, -1, true, -1, "", 0},
    {Component::Label3, "Label3", Kind::Label, 17, 188, 117, 13, "Прием первого канала", {}, -1, true, -1, "", 0},
    {Component::Label4, "Label4", Kind::Label, 303, 188, 116, 13, "Прием второго канала", {}, -1, true, -1, "", 0},
    {Component::Shape1, "Shape1", Kind::Line, 8, 48, 551, 1, "", {}, -1, true, -1, "", 0},
    {Component::Shape2, "Shape2", Kind::Line, 284, 48, 1, 346, "", {}, -1, true, -1, "", 0},
    {Component::Shape3, "Shape3", Kind::Line, 558, 48, 1, 346, "", {}, -1, true, -1, "", 0},
    {Component::Shape4, "Shape4", Kind::Line, 8, 48, 1, 346, "", {}, -1, true, -1, "", 0},
    {Component::Shape5, "Shape5", Kind::Line, 8, 393, 551, 1, "", {}, -1, true, -1, "", 0},
    {Component::Pere1, "Pere1", Kind::SendBox, 16, 72, 248, 105, "", {}, -1, false, 0, "Pere1KeyPress", 0},
    {Component::Pri1, "Pri1", Kind::ReceiveBox, 16, 204, 248, 105, "", {}, -1, true, 1, "", 0},
    {Component::Pere2, "Pere2", Kind::SendBox, 301, 72, 236, 105, "", {}, -1, false, 2, "Pere2KeyPress", 0},
    {Component::Pri2, "Pri2", Kind::ReceiveBox, 302, 204, 235, 105, "", {}, -1, true, 3, "", 0},
    {Component::Button1, "Button1", Kind::Button, 224, 407, 121, 27, "Выход", {}, -1, true, 4, "Button1Click", 0},
    {Component::Find, "Find", Kind::Button, 176, 13, 79, 25, "Найти модем", {}, -1, true, 5, "FindClick", 0},
    {Component::NormalATH, "NormalATH", Kind::Button, 303, 360, 235, 25, "Быстрое разъединение  ", {}, -1, false, 6, "NormalATHClick", 0},
    {Component::OpenM, "OpenM", Kind::Button, 383, 13, 78, 25, "Отрыть MUX", {}, -1, false, 7, "OpenMClick", 0},
    {Component::NoCom, "NoCom", Kind::ComboList, 10, 13, 59, 21, "", kPortItems, 0, true, 8, "", 0},
    {Component::Free, "Free", Kind::Button, 264, 13, 109, 25, "Освободить модем", {}, -1, false, 9, "FreeClick", 0},
    {Component::CloseM, "CloseM", Kind::Button, 472, 13, 88, 25, "Закрыть MUX", {}, -1, false, 10, "CloseMClick", 0},
    {Component::BitBtn4, "BitBtn4", Kind::Button, 17, 328, 246, 25, "Очистить поля ", {}, -1, true, 11, "BitBtn4Click", 0},
    {Component::BitBtn5, "BitBtn5", Kind::Button, 303, 328, 235, 25, "Очистить поля", {}, -1, true, 12, "BitBtn5Click", 0},
    {Component::Number, "Number", Kind::Edit, 18, 360, 97, 21, "", {}, -1, true, 13, "NumberKeyPress", 15},
    {Component::Call, "Call", Kind::Button, 129, 360, 133, 25, "Вызов", {}, -1, false, 14, "CallClick", 0},
    {Component::Status, "Status", Kind::StatusLine, 0, 452, 566, 19, "", {}, -1, true, -1, "", 0},
    {Component::BitRate, "BitRate", Kind::ComboList, 77, 14, 89, 21, "", kSpeedItems, 8, true, 16, "", 0},
    {Component::Timer1, "Timer1", Kind::Timer, 0, 0, 0, 0, "", {}, -1, false, -1, "Timer1Timer", 0},
}};

// What accessibility tools (a screen reader) call the controls that show no
// text of their own: each box by the label above it, which a face ties to
// it; the fields no label names by a name of their own.
struct LabelledBy {
    Component control;
    Component label;
};
inline constexpr LabelledBy kLabelled[] = {
    {Component::Pere1, Component::Label1},
    {Component::Pri1, Component::Label3},
    {Component::Pere2, Component::Label2},
    {Component::Pri2, Component::Label4},
};
struct AccessibleName {
    Component control;
    std::string_view name;  // UTF-8
};
inline constexpr AccessibleName kAccessibleNames[] = {
    {Component::NoCom, "Порт"},
    {Component::BitRate, "Скорость"},
    {Component::Number, "Номер для вызова"},
    {Component::Status, "Состояние"},
};

// What a control does where its name alone does not tell: the two clear
// buttons read alike, so their descriptions name their channel.
struct AccessibleDescription {
    Component control;
    std::string_view text;  // UTF-8
};
inline constexpr AccessibleDescription kAccessibleDescriptions[] = {
    {Component::BitBtn4, "Очищает поля первого канала"},
    {Component::BitBtn5, "Очищает поля второго канала"},
};

constexpr const LayoutEntry& EntryOf(Component c) { return kComponents[static_cast<std::size_t>(c)]; }

}  // namespace MainUnit
