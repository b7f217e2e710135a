// Compiled only to make the precompiled header of gtest and gmock that every test target reuses.
