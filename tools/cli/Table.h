#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zeroconfig::cli {

// A column of a table: its title and whether its cells align to the right
// (numbers) or to the left (text).
struct Column {
  std::string title;
  bool align_right = false;
};

// Prints the titles, then one line per row, each cell padded to the widest
// cell of its column (counted in characters) and columns two spaces apart;
// lines carry no trailing spaces. Cells may come from the bus: control
// characters and malformed UTF-8 are printed as '?'.
void PrintTable(std::ostream& out, const std::vector<Column>& columns,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace zeroconfig::cli
