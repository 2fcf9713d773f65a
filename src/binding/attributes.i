// CK_ATTRIBUTE_SMART.
%include "ck_attribute_smart.h"
