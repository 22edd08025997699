// Answer bodies of the query codes: the first byte picks the code, the
// rest is read as that answer and, when it reads, turned into information
// objects as the getters do.
#include <cstddef>
#include <cstdint>

#include "stravon/info/channelinformation.h"
#include "stravon/query/queryreaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 4;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (pick) {
    case 0: {
      CGetChannelInfoResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IChannelInformation> entity;
      if (FAILED(CreateChannelInformation(entity.Put()))) break;
      CQKPtr<IChannelInformation> result;
      BuildChannelInformation(answer, entity.Get(), 1, &result);
      break;
    }
    case 1: {
      CGetPlaybillResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IObjectList> list;
      BuildPlaybill(answer, &list);
      break;
    }
    case 2: {
      CGetChannelNowStatusResponse answer;
      answer.ReadFrom(body, n);
      break;
    }
    default: {
      CGetUniversalInfoResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IProductInfo> products[5];
      BuildProducts(answer, &products);
      break;
    }
  }
  return 0;
}
