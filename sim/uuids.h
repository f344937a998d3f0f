// The UUIDs the simulated peripherals carry: their characteristics and the services they advertise,
// as 32 hexadecimal digits in canonical byte order (most significant byte first), upper case.
#pragma once

#include <string_view>

namespace bridge::sim::uuids {

inline constexpr std::string_view TemperatureChar = "DFFA1AD24C574BB7B015C3A388D98CC7";
inline constexpr std::string_view ColorScanChar = "1A0AD4BF7BDC49A381D0CA96AB705ED2";
inline constexpr std::string_view BatteryChar = "4AECB80D0F0A45D4A2DA4796F114B8D3";
inline constexpr std::string_view FirmwareVersionChar = "591EDDC90EBE4512AF25B83CE44D24DE";
inline constexpr std::string_view ButtonChar = "4229BDB58B554C6F9216D71AB06F246A";
inline constexpr std::string_view ConnectionConfirmChar = "3A796671B41B4B54A92900F880C8833B";
inline constexpr std::string_view StatusCharginChar = "9E60CE279F7740F8A9162C0B5F606A68";
inline constexpr std::string_view SpectralScanChar = "80DB9D9A6DB943FAAC23C38062EF3C9E";
inline constexpr std::string_view ErrorNotiChar = "8D6BFA01C14E407996F557A5B136FBDC";
inline constexpr std::string_view LumenoScanCounts = "BAF9126C68D0413A884FD1DA34BEE3FC";
inline constexpr std::string_view CalibrationSenseValuesChar = "5357ADB6C11C4C198BC0A7C146003E5A";

inline constexpr std::string_view ChromellUUID = "26DB67ABFC40420AB0802CE709BFB7D0";
inline constexpr std::string_view LumenoUUID = "89504CA4C879446FA10EF6C2DA131D41";
inline constexpr std::string_view CalorinUUID = "0B2785A6B86F4CCD8385ACCB93FC6988";

}  // namespace bridge::sim::uuids
