#pragma once

#include <QtGlobal>

namespace lv {

// The first place of needle in data, or nullptr. Two of its bytes, at
// anchor1 < anchor2, are compared at 32 or 16 places at once and only where
// both agree is the whole needle compared: anchors on bytes that are rare
// together make it run at memory speed through large blocks of text.
const char *findBytes(const char *data, qsizetype size, const char *needle, qsizetype needleSize,
                      qsizetype anchor1, qsizetype anchor2);

// The ways findBytes takes, one chosen by the CPU it runs on: each is
// tested, not only the one this machine would choose.
enum class FindWay { Plain, Sse2, Avx2 };
bool findWayAvailable(FindWay way);
const char *findBytesBy(FindWay way, const char *data, qsizetype size, const char *needle,
                        qsizetype needleSize, qsizetype anchor1, qsizetype anchor2);

} // namespace lv
