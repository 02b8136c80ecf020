// The record stream: one appointment as one JSON object (a line of JSON
// Lines, UTF-8), and back. Keys are English names that the host gives the
// converter's field identifiers (table in record_json.cpp; "field<ID>" for an
// identifier without a name); values are encoded by the field's data type:
//   text           "string" (converted to and from the system code page)
//   date / time    "YYYY-MM-DD" / "HH:MM:SS"
//   switch         true / false
//   choice         {"code": N, "text": "..."}; on import also just N
//   text list      ["a", "b"]
//   time zone      N (int32)
//   entry-id list  by field: ["hex", ...] (entry ids), [N, ...] (states) or "hex"
//   Repeat Block   {"startDate": ..., "patternKind": N, ...} every pattern field
//   any value      {"bytes": "hex"} as raw bytes, when a value cannot be decoded
// A recurring appointment carries "repeat" and "exceptions": [{"date": ...,
// "state": "deleted" | "modified", <that occurrence's own fields>}, ...].
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "koldra/records.h"

namespace koldra {

using Json = nlohmann::ordered_json;

// A value or line that cannot become an appointment: which field, and why.
struct MappingError : std::runtime_error {
  MappingError(std::string fieldKey, const std::string& message)
      : std::runtime_error(message), field(std::move(fieldKey)) {}
  std::string field;  // the JSON key ("repeat.interval", "exceptions[2].date"), or "" for the line
};

// The JSON key of a field identifier ("subject", or "field2099").
std::string keyOf(std::int16_t fieldId);

// An exported appointment as a JSON object, keys in the order the converter
// delivered the fields. Never throws; a value that its type cannot decode is
// written as {"bytes": "hex"}.
Json appointmentToJson(const Appointment& appointment, const FieldMap& map);

// A JSON object as an appointment to import, values encoded as the converter
// reads them. Throws MappingError for an unknown key, a value of the wrong
// type, an impossible date or time, a text the code page cannot hold, or an
// inconsistent recurrence. Checks also what the converter would silently drop
// (a single appointment without a usable start).
Appointment jsonToAppointment(const Json& object, const FieldMap& map);

// Formatting of the boundary triples ("2027-01-04", "09:30:00").
std::string formatDate(const Date& d);
std::string formatTime(const Time& t);

}  // namespace koldra
