// The XML element as other modules reach it: through the loaded module's factory.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/win32/text.h"
#include "shared/buffer.h"
#include "shared/itessory.h"
#include "shared/ixmlelementx.h"
#include "shared/loader.h"
#include "shared/module.h"
#include "shared/qkptr.h"

namespace {

TEST(XmlModule, ElementFromTheLoadedModuleParsesAndWrites) {
  // RTLD_NOW resolves the functions the module needs during the load, so an unresolved one shows
  // up here and not in a later call. RTLD_LOCAL keeps its symbols out of the lookup for other
  // libraries.
  void* handle = dlopen(ZEP_BIN_DIR "libTessory.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto create = reinterpret_cast<PFN_QKCreateInstance>(dlsym(handle, "CreateInstance"));
  ASSERT_NE(create, nullptr);
  const QKCLSID clsid{"CTessory!QKCLSID"};
  const QKIID iid{"ITessory!QKIID"};
  CQKPtr<ITessory> tessory;
  ASSERT_EQ(create(&clsid, &iid, tessory.PutVoid()), S_OK);

  CQKPtr<IXmlElementX> e;
  ASSERT_EQ(tessory->CreateXmlElement(e.Put()), S_OK);
  const char doc[] = "<Root A='1'><c>x</c></Root>";
  // The size leaves out the terminating zero of the array, which is not part of the document.
  ASSERT_EQ(e->LoadFromMemory(reinterpret_cast<const uint8_t*>(doc), sizeof doc - 1, false), S_OK);
  CQKPtr<IBufferBuilder> sink;
  MakeBufferBuilder(sink.Put());  // a buffer of this program, written by the module
  ASSERT_EQ(e->SaveToBuffer(sink.Get(), false), S_OK);
  // The attribute name comes back in lower case while the element name keeps its capital.
  EXPECT_EQ(platform::Utf16LEToWide(sink->GetData(), sink->GetSize()), L"<Root a=\"1\">\r\n\t<c>x</c>\r\n</Root>");
}

}  // namespace
