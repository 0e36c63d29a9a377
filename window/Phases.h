// The window's phases are nothing but sets of enabled components; this table
// is the one place that says which. Handlers switch phases through it.
#pragma once

#include <array>
#include <string_view>

#include "window/Layout.h"

namespace MainUnit {

enum class Phase : std::uint8_t { NoPort, ModemFound, MultiplexerOn };

struct PhaseRow {
    Component component;
    std::array<bool, 3> enabled;  // No port, Modem found, Multiplexer on
};

inline constexpr std::array<PhaseRow, 10> kPhaseTable = {{
    {Component::Find, {true, false, false}},
    {Component::NoCom, {true, false, false}},
    {Component::Free, {false, true, false}},
    {Component::OpenM, {false, true, false}},
    {Component::CloseM, {false, false, true}},
    {Component::Pere1, {false, false, true}},
    {Component::Pere2, {false, false, true}},
    {Component::Call, {false, false, true}},
    {Component::NormalATH, {false, false, true}},
    {Component::Timer1, {false, false, true}},  // running or not
}};

inline constexpr std::string_view kStatusNoConnection = "Нет соединения";
inline constexpr std::string_view kStatusModemConnected = "Модем подключен";
inline constexpr std::string_view kStatusMuxOn = "Мультиплексный режим установлен";
inline constexpr std::string_view kStatusNormalMode = "Обычный режим";

}  // namespace MainUnit
