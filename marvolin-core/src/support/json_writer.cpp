/*
 * Both functions dump a JSON tree to text and differ in how they treat invalid UTF-8.
 */
#include "support/json_writer.hpp"

namespace marvolin::json {

Result<std::string> write(const Json& value, Style style) {
    try {
        // An indent of -1 means one line without whitespace, and false leaves non-ASCII text
        // unescaped.
        return value.dump(style == Style::pretty ? 2 : -1, ' ', false,
                          Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return fail(IoError::invalid_data(e.what()));
    }
}

std::string write_replacing(const Json& value, Style style) {
    return value.dump(style == Style::pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace marvolin::json
