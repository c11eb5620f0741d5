// Comparing what a clipboard read gave with what it should have given, field by field, so that
// a failure names the field (a Content prints as raw bytes otherwise).
#pragma once

#include <gtest/gtest.h>

#include "base/core/error.h"
#include "protocol/content.h"

namespace quorel::testing {

// The same content, or the same error message.
inline void ExpectSameRead(const base::Result<protocol::Content>& got,
                           const base::Result<protocol::Content>& want) {
  ASSERT_EQ(got.has_value(), want.has_value())
      << (got ? "content of kind " + got->kind : got.error().Message());
  if (want) {
    EXPECT_EQ(got->kind, want->kind);
    EXPECT_EQ(got->text, want->text);
    EXPECT_EQ(got->data.View(), want->data.View());
    EXPECT_EQ(got->mime, want->mime);
    EXPECT_EQ(got->name, want->name);
  } else {
    EXPECT_EQ(got.error().Message(), want.error().Message());
  }
}

}  // namespace quorel::testing
