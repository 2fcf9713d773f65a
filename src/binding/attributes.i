// CK_ATTRIBUTE_SMART.
// The copies GetBin and GetString hand out are converted straight into the
// script's object (text as the text methods give it), and wiped before the
// wrapper releases them.
%typemap(out, noblock=1) std::vector< unsigned char > GetBin {
  $result = swig::from(static_cast< const std::vector< unsigned char > & >($1));
  tarnwick::wipe_secret($1);
}
%typemap(out) std::string GetString %{
  $typemap(out, std::string)
  if (!$1.empty()) tarnwick::wipe(&$1[0], $1.size());
%}

%include "ck_attribute_smart.h"
