/*
 * Draws readings as terminal text and as a standalone SVG image. ChooseColorMode decides how much
 * colour a terminal gets, and Swatch turns that choice into escape sequences, with Palette256 as
 * the fallback for terminals without true colour. PlotSpectrum resamples the curve for each dot
 * column through ValueAt, whereas RenderSvg plots the samples themselves and lets the polyline
 * join them. Both plots share the same wavelength axis and limit values to 0 to 1. All functions
 * return their output and print nothing.
 */
#include "cli/render.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"

namespace bridge::cli {
namespace {

// Both plots scale to this range, but their tick loops and the terminal label text have 400 and
// 700 written in, so a change here must be made there too.
constexpr double kAxisStart = 400.0;
constexpr double kAxisEnd = 700.0;

// The curve's value at a wavelength, linearly interpolated; nothing outside the sampled range.
std::optional<double> ValueAt(const Spectrum& spectrum, double nm) {
  // Written as a negation so that a NaN step is refused along with zero and negative ones.
  if (spectrum.values.empty() || !(spectrum.step > 0)) return std::nullopt;
  // Position in samples: with start 400 and step 10, 455 nm is 5.5, the midpoint of values 5 and
  // 6.
  const double position = (nm - spectrum.start) / spectrum.step;
  const double last = static_cast<double>(spectrum.values.size() - 1);
  // The small margin keeps the end wavelengths from being lost to rounding; the clamp below then
  // brings the position back into the range.
  if (position < -1e-9 || position > last + 1e-9) return std::nullopt;
  const double clamped = std::clamp(position, 0.0, last);
  const auto low = static_cast<std::size_t>(std::floor(clamped));
  // On the last sample there is no right neighbour, so both indices are the same and t is 0.
  const std::size_t high = std::min(low + 1, spectrum.values.size() - 1);
  const double t = clamped - static_cast<double>(low);
  const double v = spectrum.values[low] * (1.0 - t) + spectrum.values[high] * t;
  // A NaN or infinite sample makes a gap in the plot.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// Apostrophes stay as they are, which suits element content and double-quoted attributes but not
// single-quoted ones.
std::string EscapeXml(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// no_color and a non-terminal output override whatever colorterm says. The two colorterm values
// must match exactly; any other value, or none, gives the 256-colour palette.
ColorMode ChooseColorMode(bool is_terminal, bool no_color, const std::optional<std::string>& colorterm) {
  if (no_color || !is_terminal) return ColorMode::none;
  if (colorterm && (*colorterm == "truecolor" || *colorterm == "24bit")) return ColorMode::truecolor;
  return ColorMode::palette256;
}

// Accepts only a '#' and six hex digits; short forms such as "#FFF" give nothing. In "#1A2B3C" the
// first pair is 1 * 16 + 10 = 26.
std::optional<Rgb> ParseHex(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  std::array<int, 3> channels{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = base::HexDigitValue(hex[1 + 2 * i]);
    const int lo = base::HexDigitValue(hex[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channels[i] = hi * 16 + lo;
  }
  return Rgb{static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
             static_cast<std::uint8_t>(channels[2])};
}

std::string ToHex(Rgb rgb) { return fmt::format("#{:02X}{:02X}{:02X}", rgb.r, rgb.g, rgb.b); }

// Finds the nearest colour in the 6x6x6 cube and in the grey ramp, then takes the closer one. For
// 128, 128, 128 the cube offers 135 three times (index 102, squared distance 147) and the ramp
// offers exactly 128 (index 244), so 244 wins. The first 16 palette entries are not used, since
// terminals let users redefine them.
int Palette256(Rgb rgb) {
  static constexpr std::array<int, 6> kLevels{0, 95, 135, 175, 215, 255};
  auto nearest_level = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      // The levels are unevenly spaced, so they are searched. The strict comparison keeps the
      // lower level on a tie: 115 goes to 95.
      if (std::abs(kLevels[static_cast<std::size_t>(i)] - v) < std::abs(kLevels[static_cast<std::size_t>(best)] - v))
        best = i;
    }
    return best;
  };
  const int r = rgb.r, g = rgb.g, b = rgb.b;
  auto distance = [&](int cr, int cg, int cb) { return (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b); };

  const int ri = nearest_level(r), gi = nearest_level(g), bi = nearest_level(b);
  const int cube = 16 + 36 * ri + 6 * gi + bi;
  const int cube_distance = distance(kLevels[static_cast<std::size_t>(ri)], kLevels[static_cast<std::size_t>(gi)],
                                     kLevels[static_cast<std::size_t>(bi)]);

  // The grey ramp runs 8, 18, ..., 238 in 24 steps.
  const int mean = (r + g + b) / 3;
  // Subtracting 3 makes the integer division pick the nearest step: a mean of 12 gives 8, and 13
  // gives 18. The clamp holds the upper end at index 23 for means above 242.
  const int grey_index = std::clamp((mean - 3) / 10, 0, 23);
  const int grey = 8 + 10 * grey_index;
  // A tie goes to the cube. White stays 231, because the ramp ends at 238.
  return distance(grey, grey, grey) < cube_distance ? 232 + grey_index : cube;
}

// Without colour the result is empty, not blank rows, so a caller must cope with zero lines.
std::vector<std::string> Swatch(Rgb rgb, ColorMode mode, int width, int height) {
  std::vector<std::string> lines;
  if (mode == ColorMode::none) return lines;
  const std::string start = mode == ColorMode::truecolor
                                ? fmt::format("\x1b[48;2;{};{};{}m", rgb.r, rgb.g, rgb.b)
                                : fmt::format("\x1b[48;5;{}m", Palette256(rgb));
  // Each row ends with a reset so the background does not run into text printed beside or below
  // it. The width must not be negative, as it is cast to an unsigned size.
  for (int i = 0; i < height; ++i) lines.push_back(start + std::string(static_cast<std::size_t>(width), ' ') + "\x1b[0m");
  return lines;
}

// Each character cell is a braille pattern 2 dots wide and 4 high. The result has height + 2
// lines: the plot rows, then the axis and its labels.
std::vector<std::string> PlotSpectrum(const Spectrum& spectrum, int width, int height) {
  // Two rows are the minimum because the top and bottom rows carry different labels.
  width = std::max(width, 10);
  height = std::max(height, 2);
  const int dots_x = 2 * width;
  const int dots_y = 4 * height;
  std::vector<std::vector<unsigned>> cells(static_cast<std::size_t>(height),
                                           std::vector<unsigned>(static_cast<std::size_t>(width), 0u));
  auto set = [&](int x, int y) {
    // Unicode numbers the upper six braille dots column by column and adds the bottom pair later,
    // hence 0x40 and 0x80 out of sequence. Dot x 3, y 5 lands in row 1, column 1 and sets 0x10.
    static constexpr std::array<std::array<unsigned, 4>, 2> kBits{{{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}}};
    cells[static_cast<std::size_t>(y / 4)][static_cast<std::size_t>(x / 2)] |=
        kBits[static_cast<std::size_t>(x % 2)][static_cast<std::size_t>(y % 4)];
  };

  int previous = -1;  // dot row of the column before, -1 where there was no data
  for (int x = 0; x < dots_x; ++x) {
    // Dividing by dots_x - 1 puts the last dot column exactly on 700 nm.
    const double nm = kAxisStart + (kAxisEnd - kAxisStart) * x / (dots_x - 1);
    const auto value = ValueAt(spectrum, nm);
    if (!value) {
      // Forgetting the previous row stops the join below from drawing a line across a gap.
      previous = -1;
      continue;
    }
    const double v = std::clamp(*value, 0.0, 1.0);
    // Rows count downwards, so 1.0 is row 0. At height 2 there are 8 dot rows, and 0.5 gives 3.5,
    // rounded to row 4.
    const int y = static_cast<int>(std::lround((1.0 - v) * (dots_y - 1)));
    set(x, y);
    // Join steep stretches to the previous column so the curve reads as one line.
    if (previous >= 0) {
      // Both end rows are already set, so only those between are filled, in the current column:
      // from 3 to 7 that is 4, 5 and 6.
      for (int row = std::min(previous, y) + 1; row < std::max(previous, y); ++row) set(x, row);
    }
    previous = y;
  }

  std::vector<std::string> lines;
  for (int row = 0; row < height; ++row) {
    std::string line = row == 0 ? "1.0 ┤" : row == height - 1 ? "0.0 ┤" : "    │";
    // 0x2800 is the empty braille pattern, and the cell's bits add directly to it.
    for (const unsigned bits : cells[static_cast<std::size_t>(row)]) base::AppendUtf8(line, 0x2800 + bits);
    lines.push_back(std::move(line));
  }

  // Ticks every 100 nm under the column that holds that wavelength.
  std::vector<int> tick_columns;
  for (int nm = 400; nm <= 700; nm += 100) {
    // Must use the same scale as the curve loop so that ticks sit under their data. At width 10,
    // 500 nm is dot 6.33, rounded to 6, which is column 3.
    const double dot = (nm - kAxisStart) / (kAxisEnd - kAxisStart) * (dots_x - 1);
    tick_columns.push_back(static_cast<int>(std::lround(dot)) / 2);
  }
  std::string axis = "    └";
  std::string labels(5, ' ');
  // Counts terminal columns, starting after the five-column margin. Labels are plain ASCII, so
  // their byte length equals their width, which is not true of the axis line.
  int label_end = 5;
  for (int column = 0; column < width; ++column) {
    const bool tick = std::find(tick_columns.begin(), tick_columns.end(), column) != tick_columns.end();
    axis += tick ? "┬" : "─";
  }
  for (std::size_t i = 0; i < tick_columns.size(); ++i) {
    const std::string text = std::to_string(400 + 100 * static_cast<int>(i));
    // Starting one column left centres three digits under the tick, and the max prevents overlap.
    // At width 10, "500" would start at column 7, but "400" fills 5 to 7, so it moves to 8.
    const int at = std::max(5 + tick_columns[i] - 1, label_end);
    labels += std::string(static_cast<std::size_t>(at - label_end), ' ') + text;
    label_end = at + static_cast<int>(text.size());
  }
  labels += " nm";
  lines.push_back(std::move(axis));
  lines.push_back(std::move(labels));
  return lines;
}

std::string ConditionsText(const ScanView& scan) {
  const std::string illuminant = base::AsciiUpper(scan.illuminant);
  // Other observer names are shown as they came.
  const std::string observer = scan.observer == "TEN_DEGREE"   ? "10°"
                               : scan.observer == "TWO_DEGREE" ? "2°"
                                                               : scan.observer;
  return illuminant + ", " + observer;
}

std::string LabText(const ScanView& scan) {
  return fmt::format("L* {:.2f}  a* {:.2f}  b* {:.2f}  ({})", scan.L, scan.a, scan.b, ConditionsText(scan));
}

// Coordinates are fixed for a 640 by 400 canvas: the swatch and text sit at the top, and the plot
// lies between kTop and kBottom.
std::string RenderSvg(const ScanView& scan) {
  constexpr double kWidth = 640, kHeight = 400;
  constexpr double kLeft = 70, kRight = 610, kTop = 170, kBottom = 350;
  // A swatch already set on the scan takes precedence over its hex. If neither gives a colour the
  // square is only outlined, while the hex text is still printed below.
  const auto rgb = scan.swatch ? scan.swatch : ParseHex(scan.hex);
  const std::string fill = rgb ? ToHex(*rgb) : "none";

  std::string svg;
  auto add = [&svg](std::string_view text) {
    svg += text;
    svg += '\n';
  };
  add(R"(<?xml version="1.0" encoding="UTF-8"?>)");
  add(fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}" )"
                  R"(font-family="sans-serif" font-size="14">)",
                  kWidth, kHeight));
  add(fmt::format(R"(<rect width="{}" height="{}" fill="#ffffff"/>)", kWidth, kHeight));
  add(fmt::format(R"(<rect x="20" y="20" width="120" height="120" fill="{}" stroke="#888888"/>)", fill));
  std::string title = scan.model.empty() ? scan.serial : scan.model + " " + scan.serial;
  if (scan.scan_count) title += fmt::format(" · scan {}", *scan.scan_count);
  // Escaping is done once, on the finished title, so a model name with & or < still gives
  // well-formed XML.
  add(fmt::format(R"(<text x="160" y="50" font-size="16" font-weight="bold">{}</text>)", EscapeXml(title)));
  add(fmt::format(R"(<text x="160" y="80">{}</text>)", EscapeXml(LabText(scan))));
  add(fmt::format(R"(<text x="160" y="106">{}</text>)", EscapeXml(scan.hex)));

  auto x_of = [&](double nm) { return kLeft + (nm - kAxisStart) / (kAxisEnd - kAxisStart) * (kRight - kLeft); };
  // SVG y grows downwards, so higher values get smaller coordinates: 0.5 is 350 - 90 = 260. Values
  // outside 0 to 1 lie on the plot's edge.
  auto y_of = [&](double v) { return kBottom - std::clamp(v, 0.0, 1.0) * (kBottom - kTop); };

  for (int i = 0; i <= 4; ++i) {
    const double v = i / 4.0;
    add(fmt::format(R"(<line x1="{:.1f}" y1="{:.1f}" x2="{:.1f}" y2="{:.1f}" stroke="#dddddd"/>)", kLeft, y_of(v),
                    kRight, y_of(v)));
    add(fmt::format(R"(<text x="{:.1f}" y="{:.1f}" text-anchor="end" font-size="12">{:.2f}</text>)", kLeft - 6,
                    y_of(v) + 4, v));
  }
  for (int nm = 400; nm <= 700; nm += 50) {
    add(fmt::format(R"(<line x1="{0:.1f}" y1="{1:.1f}" x2="{0:.1f}" y2="{2:.1f}" stroke="#dddddd"/>)", x_of(nm), kTop,
                    kBottom + 4));
    add(fmt::format(R"(<text x="{:.1f}" y="{:.1f}" text-anchor="middle" font-size="12">{}</text>)", x_of(nm),
                    kBottom + 18, nm));
  }
  add(fmt::format(R"(<polyline points="{:.1f},{:.1f} {:.1f},{:.1f} {:.1f},{:.1f}" fill="none" stroke="#444444"/>)",
                  kLeft, kTop, kLeft, kBottom, kRight, kBottom));
  add(fmt::format(R"(<text x="{:.1f}" y="{:.1f}" text-anchor="middle" font-size="12">wavelength (nm)</text>)",
                  (kLeft + kRight) / 2, kBottom + 36));
  add(fmt::format(R"(<text x="20" y="{:.1f}" font-size="12">reflectance</text>)", kTop - 10));

  std::string points;
  for (std::size_t i = 0; i < scan.spectrum.values.size(); ++i) {
    const double nm = scan.spectrum.start + scan.spectrum.step * static_cast<double>(i);
    const double v = scan.spectrum.values[i];
    // Samples off the axis are dropped, not moved to the edge. A non-finite sample is skipped as
    // well, and the polyline then joins its neighbours directly, unlike the gap in the terminal
    // plot.
    if (nm < kAxisStart - 1e-9 || nm > kAxisEnd + 1e-9 || !std::isfinite(v)) continue;
    if (!points.empty()) points += ' ';
    points += fmt::format("{:.1f},{:.1f}", x_of(nm), y_of(v));
  }
  add(fmt::format(R"(<polyline class="spectrum" points="{}" fill="none" stroke="#222222" stroke-width="2.5"/>)",
                  points));
  add("</svg>");
  return svg;
}

}  // namespace bridge::cli
