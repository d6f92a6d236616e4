#pragma once

// The persisted form of a bundle record: the JSON text
//   {"downloaded":"…","id":"…","version":"…","status":{"PENDING":{}},"checksum":"…"}
// with the fields as stored (not the normalised accessors). Members are written in
// that order and read in any order; all five are required. Of the status object only
// members named after a case count, and there must be exactly one.

#include "Keelson/JS/JSCoding.h"
#include "TidewellKeelsonUpdater/Bundles/BundleInfo.h"

#include <string>
#include <string_view>

namespace tidewell {

// Both throw keelson::CodingError: encoding invalidValue for text that is not UTF-8;
// decoding dataCorrupted for text that is not JSON, keyNotFound and typeMismatch for
// members missing or of the wrong kind, and typeMismatch "Invalid number of keys
// found, expected one." for a status object without exactly one case.
std::string encodeBundleRecord(const BundleInfo& record);
BundleInfo decodeBundleRecord(std::string_view json);

} // namespace tidewell
