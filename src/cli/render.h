// Pure rendering of a scan for the terminal and for SVG: colour swatch, spectrum plot, summary
// text. Nothing here touches a stream or the environment, so it is tested on fixed inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::cli {

enum class ColorMode { none, palette256, truecolor };

// No colour when asked not to or when the output is not a terminal; true colour only when
// COLORTERM says the terminal has it ("truecolor" or "24bit"), 256 colours otherwise.
ColorMode ChooseColorMode(bool is_terminal, bool no_color, const std::optional<std::string>& colorterm);

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// "#RRGGBB" (either letter case); nothing for anything else.
std::optional<Rgb> ParseHex(std::string_view hex);
std::string ToHex(Rgb rgb);

// The nearest colour of the xterm 256-colour palette's 6x6x6 cube and grey ramp (16..255).
int Palette256(Rgb rgb);

// `height` lines of `width` coloured cells; no lines at all in ColorMode::none.
std::vector<std::string> Swatch(Rgb rgb, ColorMode mode, int width, int height);

// A reflectance curve sampled from `start` nm every `step` nm.
struct Spectrum {
  double start = 400;
  double step = 10;
  std::vector<double> values;
};

// The curve as Braille dots on a fixed 400-700 nm by 0-1 reflectance frame, `width` by `height`
// character cells, with the axes and their labels around it. Values outside 0..1 are drawn at the
// edge; wavelengths the curve does not cover stay empty.
std::vector<std::string> PlotSpectrum(const Spectrum& spectrum, int width, int height);

struct ScanView {
  std::string serial;
  std::string model;
  std::optional<long long> scan_count;
  double L = 0, a = 0, b = 0;
  std::string illuminant;  // as the service names it: "d65"
  std::string observer;    // "TWO_DEGREE" / "TEN_DEGREE"
  std::string hex;
  Spectrum spectrum;
  std::optional<Rgb> swatch;  // the sample's own colour for swatches; the hex's colour when unset
  std::string time;  // when it was read, UTC "2026-12-16T20:15:03Z"
  std::string name;  // the sample's name, --name
};

// "D65, 10°"
std::string ConditionsText(const ScanView& scan);
// "L* 94.72  a* -0.50  b* 0.88  (D65, 10°)"
std::string LabText(const ScanView& scan);

// A standalone SVG document with the swatch, the Lab and hex values and the spectrum plot.
std::string RenderSvg(const ScanView& scan);

}  // namespace bridge::cli
