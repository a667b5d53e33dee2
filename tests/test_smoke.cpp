/*
 * Fails when a changed field or padding moves dheader off 124 bytes.
 */
#include "testutil.h"

TEST(Smoke, RecordSizes)
{
    EXPECT_EQ(sizeof(dheader), 124u);
}
