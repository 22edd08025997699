/*
 * Loads the kernel's tuning values from an enciphered file into the module-wide block. The file is
 * opened first, then the utility module supplies an XML element, and only then is the text read,
 * deciphered and applied. A failure in any step before the last returns with the values in force
 * unchanged.
 */
#include "stravon/core/stravonparameters.h"

#include <vector>

#include "shared/itessory.h"
#include "shared/ixmlelementx.h"
#include "shared/loader.h"
#include "shared/qkptr.h"
#include "stravon/core/kernparameterapply.h"
#include "stravon/core/kernparameterblock.h"
#include "stravon/core/parameterfile.h"

HRESULT CStravonParameters::QueryInterface(const QKIID& iid, void** out) {
  return QkQueryInterface<IKernParameters>(this, iid, out);
}

HRESULT CStravonParameters::Load(const wchar_t* path) {
  CParameterFile file;
  if (FAILED(file.Open(path))) return E_FAIL;

  // The utility module is bound on first use.
  CQKPtr<ITessory> tessory = GetModuleTable().GetOrLoad(CModuleTable::Utility).first.Query<ITessory>();
  if (!tessory) return E_UNEXPECTED;
  CQKPtr<IXmlElementX> element;
  const HRESULT hr = tessory->CreateXmlElement(element.Put());
  if (FAILED(hr)) return hr;
  // A success code without an element is refused as well, since the element is dereferenced below.
  if (!element) return E_UNEXPECTED;

  std::vector<uint8_t> cipher;
  if (FAILED(file.ReadAll(&cipher))) return E_FAIL;
  std::vector<uint8_t> plain;
  if (!DecipherParameterText(cipher.data(), cipher.size(), ParameterFileKey(), &plain)) return E_FAIL;
  return ApplyKernParameterText(element.Get(), plain.data(), plain.size(), &g_kernParameters);
}
