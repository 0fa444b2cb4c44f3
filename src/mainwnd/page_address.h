// The address of the launcher page: the copy of "dist" in the data folder, or the settings key "url" when
// it names a page that may be given the launcher's page functions: a file inside the data folder, or an
// http/https address on the loopback interface (for working on the page).
#pragma once

#include <string>

namespace PageAddress {

// file:// address of data_folder + "dist/index.html".
std::u16string Default(const std::u16string& data_folder);
// True when url may replace the default address.
bool IsAllowedOverride(const std::u16string& url, const std::u16string& data_folder);

}  // namespace PageAddress
