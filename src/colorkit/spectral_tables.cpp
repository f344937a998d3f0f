// The CIE tables, picked out of the compiled-in CSV records once and then only read.
#include "colorkit/spectral_tables.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "colorkit/cie_csv_table.h"
#include "colorkit/illuminant.h"
#include "colorkit/spectral_curve.h"

namespace bridge::colorkit {

namespace {

using Column = std::vector<double>;

// Three parallel columns of one observer table: position i in x, y and z belongs to the same
// wavelength. slice() picks one of them through a pointer to member, so XBar, YBar and ZBar share
// a single range check.
struct ObserverFunctions {
  Column x;
  Column y;
  Column z;
};

// One column of a CSV table by its header name; empty when the table has no such column.
Column column(const cie::CsvTable& table, std::string_view name) {
  const auto it = std::find(table.columns.begin(), table.columns.end(), name);
  if (it == table.columns.end()) return {};
  const auto index = static_cast<std::size_t>(it - table.columns.begin());
  const std::size_t width = table.columns.size();
  Column out;
  // The values lie row after row, so with 4 columns and index 2, row 3 is read from position 3 * 4
  // + 2 = 14. The second condition ends the column early when values holds fewer entries than rows
  // promises, instead of reading past its end.
  for (std::size_t row = 0; row < table.rows && row * width + index < table.values.size(); ++row) {
    out.push_back(table.values[row * width + index]);
  }
  return out;
}

ObserverFunctions observerFunctions(const cie::CsvTable& table) {
  return {column(table, "x"), column(table, "y"), column(table, "z")};
}

// std::less<> makes the maps searchable by string_view without building a std::string.
// buildTables() puts each illuminant name in illuminants10nm and in exactly one of illuminants5nm
// and midpoints5nm.
struct Tables {
  std::map<std::string, Column, std::less<>> illuminants10nm;
  std::map<std::string, Column, std::less<>> illuminants5nm;
  std::map<std::string, Column, std::less<>> midpoints5nm;
  ObserverFunctions twoDegree10nm;
  ObserverFunctions twoDegree5nm;
  ObserverFunctions tenDegree10nm;
  ObserverFunctions tenDegree5nm;
};

Tables buildTables() {
  Tables t;
  for (std::string_view name : AllIlluminants) {
    t.illuminants10nm.emplace(name, column(cie::illuminants_10nm, name));
    Column fiveNm = column(cie::illuminants_5nm, name);
    // An empty column is the sign that the 5 nm CSV does not carry this illuminant, and only then
    // is the 10 nm data interpolated.
    if (!fiveNm.empty()) {
      t.illuminants5nm.emplace(name, std::move(fiveNm));
    } else {
      // The entry was emplaced at the top of this pass, so operator[] finds it and does not insert
      // an empty column.
      const Column& tenNm = t.illuminants10nm[std::string(name)];
      // 50 entries have 49 gaps, and one midpoint in each gap gives 50 + 49 = 99, which is
      // TableSize5nm.
      t.midpoints5nm.emplace(name, interpolate(tenNm, TableSize5nm).value());
    }
  }
  t.twoDegree10nm = observerFunctions(cie::observer_2deg_10nm);
  t.twoDegree5nm = observerFunctions(cie::observer_2deg_5nm);
  t.tenDegree10nm = observerFunctions(cie::observer_10deg_10nm);
  t.tenDegree5nm = observerFunctions(cie::observer_10deg_5nm);
  return t;
}

const Tables& tables() {
  // Built on the first call, with initialization that the language makes thread-safe. The spans
  // handed out point into these vectors, so the object must stay const: growing or replacing a
  // column would leave callers with dangling views.
  static const Tables t = buildTables();
  return t;
}

std::span<const double> find(const std::map<std::string, Column, std::less<>>& m,
                             std::string_view name) {
  const auto it = m.find(name);
  // An unknown name yields an empty span, not an error, so callers have to test for empty.
  return it == m.end() ? std::span<const double>() : std::span<const double>(it->second);
}

const ObserverFunctions* observerTable(std::string_view observer, bool fiveNm) {
  const Tables& t = tables();
  if (observer == TwoDegree) return fiveNm ? &t.twoDegree5nm : &t.twoDegree10nm;
  if (observer == TenDegree) return fiveNm ? &t.tenDegree5nm : &t.tenDegree10nm;
  return nullptr;
}

base::Result<std::span<const double>> slice(std::string_view observer, std::int64_t start,
                                            std::int64_t stop, std::int64_t step,
                                            Column ObserverFunctions::*function) {
  // Only a step of exactly 5 selects the finer table. A step of 20 still reads the 10 nm one, and
  // the entries come back unthinned.
  const ObserverFunctions* table = observerTable(observer, step == 5);
  if (table == nullptr) return base::Error(ErrUnknownObserver);
  const Column& values = table->*function;
  // The order matters: once start >= 0 and stop >= start hold, stop cannot be negative and the
  // unsigned cast cannot wrap. For 50 entries, 0..50 is the whole table, 0..51 fails, and 50..50
  // passes as an empty range.
  if (start < 0 || stop < start || static_cast<std::uint64_t>(stop) > values.size()) {
    return base::Error(ErrTableRange);
  }
  // subspan takes an offset and a count, hence the difference: positions 10 to 13 give 3 entries,
  // 10, 11 and 12.
  return std::span<const double>(values).subspan(static_cast<std::size_t>(start),
                                                 static_cast<std::size_t>(stop - start));
}

}  // namespace

std::vector<double> SpectralIlluminantRef(std::string_view illuminant) {
  const std::span<const double> table = illuminantTable10nm(illuminant);
  return {table.begin(), table.end()};
}

std::vector<double> SpectralIlluminantRef5nm(std::string_view illuminant) {
  const std::span<const double> table = illuminantTable5nm(illuminant);
  return {table.begin(), table.end()};
}

base::Result<std::span<const double>> XBar(std::string_view observer, std::int64_t start,
                                           std::int64_t stop, std::int64_t step) {
  return slice(observer, start, stop, step, &ObserverFunctions::x);
}

base::Result<std::span<const double>> YBar(std::string_view observer, std::int64_t start,
                                           std::int64_t stop, std::int64_t step) {
  return slice(observer, start, stop, step, &ObserverFunctions::y);
}

base::Result<std::span<const double>> ZBar(std::string_view observer, std::int64_t start,
                                           std::int64_t stop, std::int64_t step) {
  return slice(observer, start, stop, step, &ObserverFunctions::z);
}

std::span<const double> illuminantTable10nm(std::string_view illuminant) {
  return find(tables().illuminants10nm, illuminant);
}

std::span<const double> illuminantTable5nm(std::string_view illuminant) {
  return find(tables().illuminants5nm, illuminant);
}

std::span<const double> illuminantMidpoints5nm(std::string_view illuminant) {
  return find(tables().midpoints5nm, illuminant);
}

}  // namespace bridge::colorkit
