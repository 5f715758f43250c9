/*
 * Holds the caption, text and buttons of each start-up message, as constexpr values that MainCore
 * passes to show, ask and stop. Ok-only messages are shown and then the application ends. Yes/No
 * messages go through ask, where Yes returns to Setup and any other answer ends the application.
 */
#pragma once
#include "platform/Prompter.h"

namespace app {

// The application's title: window title, tray tip, caption of the platform's error report.
inline constexpr const char* ApplicationTitle = "Quorin for Zer Iduz LCM - Medisoft Version 17";

// The pointers refer to string literals, so every message lives for the whole program and copying
// one copies only pointers.
struct StartupMessage {
    const char* caption;
    const char* text;
    platform::Buttons buttons;
};

// The messages of the start-up checks and the Setup run.
namespace msg {
// Shown when the registry value for the root data path is empty.
inline constexpr StartupMessage NotInstalled{
    "Not Installed",
    "Medisoft is not installed on this computer.  Please install, and register, Medisoft and try again.",
    platform::Buttons::Ok};
// Shown when that path is not an existing folder.
inline constexpr StartupMessage InvalidRootDataPath{
    "Invalid Root Data Path", "The root data path is invalid.  Please fix this problem and try again.",
    platform::Buttons::Ok};
// Shown when any of rginf.adt, rgnpds.adt or mwdblist.adt is absent from the root path.
inline constexpr StartupMessage RootFilesMissing{
    "Root Data Path Files Missing",
    "Not all necessary files exist in the root data path.  Please re-install Medisoft, map to the data, and try again.",
    platform::Buttons::Ok};
// Used both at start-up and during validation, whenever Version.txt cannot be loaded.
inline constexpr StartupMessage VersionFileError{
    "File Error", "There was a problem opening the Version.txt file.  Please reinstall Quorin and try again.",
    platform::Buttons::Ok};
inline constexpr StartupMessage InvalidMedisoftVersion{
    "Invalid Version", "The version of Medisoft is not compatible with this version of Quorin.", platform::Buttons::Ok};
// Shown when the candidate path is empty or either mwpat.adt or mwopt.adt is not found by the
// engine.
inline constexpr StartupMessage InvalidPractice{
    "Invalid Practice",
    "The practice path is either incorrect, or there are files missing.  Select \"Yes\" to select a different practice or \"No\" to quit.",
    platform::Buttons::YesNo};
inline constexpr StartupMessage InvalidTransferType{
    "Invalid Transfer Type",
    "The Transfer Type is not valid.  Select \"Yes\" to select a valid transfer type or \"No\" to quit.",
    platform::Buttons::YesNo};
inline constexpr StartupMessage InvalidDataVersion{
    "Invalid Version",
    "The version of this data is not compatible with this version of Quorin.  Select \"Yes\" to select a different practice or \"No\" to quit.",
    platform::Buttons::YesNo};
// Shown for an empty comm port setting and when opening the serial port throws.
inline constexpr StartupMessage InvalidCommPort{
    "Invalid Comm Port",
    "The Comm Port selected for this data transfer is unavailable.  Select \"Yes\" to select a different Comm Port or \"No\" to quit.",
    platform::Buttons::YesNo};
// Shown when listenTcp returns false; TcpPortError is shown when it throws something other than
// ListenerSetupError.
inline constexpr StartupMessage TcpPortNotListening{
    "Invalid TCP Port",
    "The TCP Port selected for data transfer is unavailable.  Select \"Yes\" to select a different TCP Port or \"No\" to quit.",
    platform::Buttons::YesNo};
inline constexpr StartupMessage TcpPortError{
    "Invalid TCP Port",
    "The TCP Port select for data transfer is unavailable.  Select \"Yes\" to select a different TCP Porft or \"No\" to quit.",
    platform::Buttons::YesNo};
// Shown after the listener's own account of the setting or file at fault (TLS certificate or key,
// AllowedHosts, ListenAddress in section Options of the settings file).
inline constexpr StartupMessage TcpSetupError{
    "Invalid TCP Setup",
    "The TCP listener cannot start with these settings.  Correct them in the settings file, then select \"Yes\" to return to the setup or \"No\" to quit.",
    platform::Buttons::YesNo};
inline constexpr StartupMessage InvalidNetworkPath{
    "Invalid Network Path",
    "Either the Network Result Path or the Network Request Path are invalid.  Select \"Yes\" to select different paths or \"No\" to quit.",
    platform::Buttons::YesNo};
// Followed by the error's own text.
inline constexpr StartupMessage StartupError{
    "Error During Startup", "There was an error trying to start this application.\r\nThe Error Was:  ",
    platform::Buttons::Ok};

// Plain strings rather than a StartupMessage, so no buttons are attached to them.
inline constexpr const char* AnotherCopyCaption = "Error";
inline constexpr const char* AnotherCopyText = "Another copy of this application is already running!";
} // namespace msg

} // namespace app
