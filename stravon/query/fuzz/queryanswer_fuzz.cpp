// Answer bodies of the query codes: the first byte picks the code, the
// rest is read as that answer and, when it reads, turned into information
// objects as the getters do.
#include <cstddef>
#include <cstdint>

#include "stravon/info/channelinformation.h"
#include "stravon/info/stationinformation.h"
#include "stravon/query/queryreaders.h"
#include "stravon/query/stationreaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selector byte must exist. With size 1 the body is empty (n is 0) and the readers get a
  // pointer just past the data.
  if (size < 1) return 0;
  // The remainder maps any byte onto the cases: 13 gives 5, the station list. There is no case 3,
  // so that value falls to the default, the universal information.
  const uint8_t pick = data[0] % 8;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (pick) {
    case 0: {
      CGetChannelInfoResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IChannelInformation> entity;
      // A newly created object takes the place of the channel's own information, which a getter
      // would get from its core; the server value 1 is just a fixed input.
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
      // Only reading is exercised, since the getter takes a plain count from this answer and
      // builds no object.
      answer.ReadFrom(body, n);
      break;
    }
    case 4: {
      CGetStationInfoResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IStationInformation> entity;
      if (FAILED(CreateStationInformation(entity.Put()))) break;
      CQKPtr<IStationInformation> result;
      BuildStationInformation(answer, entity.Get(), 1, &result);
      break;
    }
    case 5: {
      CGetStationsResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IObjectList> list;
      BuildStationList(answer.Stations, &list);
      break;
    }
    case 6: {
      CGetChannelsResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IObjectList> list;
      // The flag is true for this code and false for the special channels below, so both paths
      // through the shared builder are run.
      BuildChannelList(answer.Channels, true, &list);
      break;
    }
    case 7: {
      CGetSpecialChannelsResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      CQKPtr<IObjectList> list;
      BuildChannelList(answer.Channels, false, &list);
      break;
    }
    default: {
      CGetUniversalInfoResponse answer;
      if (!answer.ReadFrom(body, n)) break;
      // The array must have exactly five slots, because BuildProducts takes a pointer to an array
      // of that size.
      CQKPtr<IProductInfo> products[5];
      BuildProducts(answer, &products);
      break;
    }
  }
  // Builder failures are ignored on purpose: a refused input is a normal outcome, and libFuzzer
  // expects 0 for an input it may keep.
  return 0;
}
