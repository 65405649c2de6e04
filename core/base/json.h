#pragma once
// Strict JSON reading and exact writing of stored records: the reader framework (json_reader.h),
// the writer (json_writer.h) and the per-type codecs with record shapes (json_codec.h).
#include "base/json_codec.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
