// ckulonglist, ckbytelist and ckattrlist: the std::vector wrappers that carry
// every variable-length list across the script boundary.
%include "std_vector.i"

class CK_ATTRIBUTE_SMART;

%template(ckulonglist) std::vector<unsigned long>;
%template(ckbytelist) std::vector<unsigned char>;
%template(ckattrlist) std::vector<CK_ATTRIBUTE_SMART>;
