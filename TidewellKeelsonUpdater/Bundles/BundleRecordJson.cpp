/*
 * Converts a bundle record to its persisted JSON text and back through an intermediate struct that
 * mirrors the written members. Encoding checks the text fields, wraps the status as an object
 * keyed by its case name, then writes. Decoding parses, fills the struct, unwraps the status and
 * builds the record anew. Failures of the JSON reader and writer are turned into CodingError, so
 * callers have one exception type to handle for them.
 */
#include "TidewellKeelsonUpdater/Bundles/BundleRecordJson.h"

#include "Keelson/JS/JSONText.h"
#include "Keelson/JS/JSValueDecoder.h"
#include "Keelson/JS/JSValueEncoder.h"
#include "Platform/Text/UnicodeText.h"

namespace tidewell {

namespace {

// The record as it is written, member for member.
struct StoredBundleRecord {
    std::string downloaded;
    std::string id;
    std::string version;
    keelson::JSObject status;
    std::string checksum;
};

} // namespace

} // namespace tidewell

// The specialization must stand in a namespace enclosing keelson, which is why tidewell is closed
// above and reopened below. It also has to precede the encode and decode calls that use it.
template <>
struct keelson::JSCodable<tidewell::StoredBundleRecord> {
    static constexpr const char* name = "BundleInfo";
    static constexpr auto fields = std::tuple{
        field("downloaded", &tidewell::StoredBundleRecord::downloaded),
        field("id", &tidewell::StoredBundleRecord::id),
        field("version", &tidewell::StoredBundleRecord::version),
        field("status", &tidewell::StoredBundleRecord::status),
        field("checksum", &tidewell::StoredBundleRecord::checksum),
    };
};

namespace tidewell {

namespace {

using keelson::CodingError;

keelson::JSObject encodeStatus(BundleStatus status)
{
    // The case name becomes the key of an empty object: PENDING gives {"PENDING":{}}. Unlike the
    // localized text, it does not change with the language.
    return keelson::JSObject{{std::string(bundleStatusCaseName(status)), keelson::JSObject{}}};
}

BundleStatus decodeStatus(const keelson::JSObject& status)
{
    std::optional<BundleStatus> found;
    int cases = 0;
    for (const keelson::JSObject::Member& member : status) {
        // Members not named after a case are skipped without looking at their values.
        if (std::optional<BundleStatus> named = bundleStatusFromCaseName(member.first)) {
            // A case carries no values, but its member must still be an object.
            keelson::runCodingHook({std::string("status"), member.first},
                                   [&] { return keelson::JSValueDecoder().decode<keelson::JSObject>(member.second); });
            found = named;
            ++cases;
        }
    }
    // {"PENDING":{},"note":1} counts one case and gives PENDING; {} counts none and
    // {"PENDING":{},"ERROR":{}} counts two, so both are refused. Past this test found holds a
    // value.
    if (cases != 1)
        throw CodingError(CodingError::Kind::typeMismatch, {std::string("status")},
                          "Invalid number of keys found, expected one.");
    return *found;
}

} // namespace

std::string encodeBundleRecord(const BundleInfo& record)
{
    // The JSON writer passes bytes through; text that is not UTF-8 would be written
    // and then never read back.
    for (const std::string* text : {&record.downloaded(), &record.id(), &record.version(), &record.checksum()}) {
        if (!platform::isUtf8(*text))
            throw CodingError(CodingError::Kind::invalidValue, {}, "Unable to encode text that is not UTF-8");
    }
    // The initializers follow the struct's declaration order. Most members are strings, so a
    // swapped pair would still compile and store values under the wrong names.
    StoredBundleRecord stored{record.downloaded(), record.id(), record.version(), encodeStatus(record.status()),
                              record.checksum()};
    auto written = keelson::writeJSON(keelson::JSValueEncoder().encode(stored));
    if (!written)
        throw CodingError(CodingError::Kind::invalidValue, {}, written.error());
    return std::move(written).value();
}

BundleInfo decodeBundleRecord(std::string_view json)
{
    auto parsed = keelson::parseJSON(json);
    if (!parsed)
        throw CodingError(CodingError::Kind::dataCorrupted, {},
                          "The given data was not valid JSON. " + parsed.error().message);
    auto stored = keelson::JSValueDecoder().decode<StoredBundleRecord>(*parsed);
    // Each argument uses a different member of stored, so the unspecified evaluation order does no
    // harm. The constructor trims the moment again on loading.
    return BundleInfo(std::move(stored.id), std::move(stored.version), decodeStatus(stored.status), stored.downloaded,
                      std::move(stored.checksum));
}

} // namespace tidewell
