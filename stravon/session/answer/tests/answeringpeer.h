// The answering peer of the tests: the product's own (a peer on loopback
// answering through the kernel's peer answering), under the fixtures' name.
#pragma once

#include "stravon/session/answer/answeringpeer.h"

namespace answertest {

using ::CAnsweringPeer;

}  // namespace answertest
