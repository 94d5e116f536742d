#include "service/RateBody.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace nemro::service
{

namespace
{
using Json = nlohmann::json;

std::string jsonString(const std::string& text)
{
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The parser's events: the top level's members go into `out`, the events inside a top-level
// "diagnostics" object into its text; everything else is passed over.
class Reader final : public nlohmann::json_sax<Json>
{
public:
    explicit Reader(RateBody& body) : out(body) {}

    bool null() override { return scalar("null"); }
    bool boolean(bool value) override { return scalar(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
    bool binary(binary_t&) override { return scalar("null"); }   // not in JSON text

    bool string(string_t& value) override
    {
        if (capturing())
        {
            beforeValue();
            diagnostics += jsonString(value);
        }
        else if (depth == 1)
        {
            member(true);
            if (std::string* field = fieldOf(name))
                *field = value;
        }
        return true;
    }

    bool start_object(std::size_t) override { return open('{'); }
    bool end_object() override { return close('}'); }
    bool start_array(std::size_t) override { return open('['); }
    bool end_array() override { return close(']'); }

    bool key(string_t& value) override
    {
        if (capturing())
        {
            Level& level = levels.back();
            if (level.any)
                diagnostics += ',';
            level.any = true;
            level.afterKey = true;
            diagnostics += jsonString(value) + ':';
        }
        else if (depth == 1)
        {
            name = value;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool topObject = false;

private:
    struct Level
    {
        bool any = false;        // a member or element has been written
        bool afterKey = false;   // a member's name has been written, its value not yet
    };

    bool capturing() const { return !levels.empty(); }

    void beforeValue()
    {
        Level& level = levels.back();
        if (level.afterKey)
            level.afterKey = false;
        else if (level.any)
            diagnostics += ',';
        level.any = true;
    }

    // An object or array begins: inside the diagnostics it is written out; as the value of a
    // top-level member it replaces what an earlier member of that name gave, and the
    // diagnostics object begins to be written.
    bool open(char bracket)
    {
        if (capturing())
        {
            beforeValue();
            diagnostics += bracket;
            levels.push_back({});
        }
        else if (depth == 0)
        {
            topObject = bracket == '{';
        }
        else if (depth == 1)
        {
            member(false);
            if (bracket == '{' && name == "diagnostics")
            {
                diagnostics = "{";
                levels.push_back({});
            }
        }
        ++depth;
        return true;
    }

    bool close(char bracket)
    {
        --depth;
        if (capturing())
        {
            diagnostics += bracket;
            levels.pop_back();
            if (levels.empty())
                out.diagnostics = std::move(diagnostics);
        }
        return true;
    }

    bool scalar(const std::string& text)
    {
        if (capturing())
        {
            beforeValue();
            diagnostics += text;
        }
        else if (depth == 1)
        {
            member(false);
        }
        return true;
    }

    // A value of the top-level member `name` begins: it replaces what an earlier member of
    // that name gave.
    void member(bool isString)
    {
        if (name == "diagnostics")
            out.diagnostics.reset();
        if (std::string* field = fieldOf(name); field != nullptr && !isString)
            field->clear();
    }

    std::string* fieldOf(const std::string& member)
    {
        if (member == "type")
            return &out.type;
        if (member == "version")
            return &out.version;
        if (member == "description")
            return &out.description;
        if (member == "record")
            return &out.record;
        if (member == "rating")
            return &out.rating;
        return nullptr;
    }

    RateBody& out;
    int depth = 0;
    std::string name;          // of the top-level member being read
    std::vector<Level> levels; // inside the diagnostics object, one per open object or array
    std::string diagnostics;
};
} // namespace

RateBody readRateBody(std::string_view text)
{
    RateBody body;
    Reader reader(body);
    if (!Json::sax_parse(text, &reader) || !reader.topObject)
        return RateBody {};
    body.object = true;
    return body;
}

} // namespace nemro::service
