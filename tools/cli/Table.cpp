/*
 * Lays out a table in two passes: the first makes the cells printable and finds each column's
 * width, the second pads and writes the lines. The titles are the first line and count towards the
 * widths.
 */
#include "Table.h"

#include <algorithm>

#include "Text.h"

namespace zeroconfig::cli {

void PrintTable(std::ostream& out, const std::vector<Column>& columns,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> lines;
  lines.reserve(rows.size() + 1);
  std::vector<std::string>& titles = lines.emplace_back();
  for (const Column& column : columns) titles.push_back(column.title);
  for (const auto& row : rows) {
    std::vector<std::string>& line = lines.emplace_back();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A short row is filled with empty cells and surplus cells are dropped, so each line has
      // exactly one cell per column.
      line.push_back(i < row.size() ? tools::Printable(row[i]) : std::string());
    }
  }
  std::vector<std::size_t> widths(columns.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      widths[i] = std::max(widths[i], tools::DisplayWidth(line[i]));
    }
  }
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Cannot go below zero, since widths[i] is the maximum over these same lines.
      const std::string padding(widths[i] - tools::DisplayWidth(line[i]), ' ');
      if (i > 0) text += "  ";
      if (columns[i].align_right) text += padding;
      text += line[i];
      if (!columns[i].align_right) text += padding;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out << text << '\n';
  }
}

}  // namespace zeroconfig::cli
