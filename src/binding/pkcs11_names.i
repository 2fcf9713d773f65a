// How the binding sees the PKCS #11 scalar types. They are the C types they
// stand for, so that argument messages name "unsigned long" and "unsigned
// char"; CK_RV stays a name of its own for the result conversion. The
// session, object and extract-parameter handles are box classes (boxes.i).
#define CK_BYTE unsigned char
#define CK_CHAR unsigned char
#define CK_UTF8CHAR unsigned char
#define CK_BBOOL unsigned char
#define CK_ULONG unsigned long
#define CK_LONG long
#define CK_FLAGS unsigned long
#define CK_SLOT_ID unsigned long
#define CK_STATE unsigned long
#define CK_USER_TYPE unsigned long
#define CK_MECHANISM_TYPE unsigned long
#define CK_ATTRIBUTE_TYPE unsigned long
#define CK_RSA_PKCS_MGF_TYPE unsigned long
#define CK_RSA_PKCS_OAEP_SOURCE_TYPE unsigned long
#define CK_EC_KDF_TYPE unsigned long
#define CK_BYTE_PTR unsigned char *
#define CK_VOID_PTR void *

typedef unsigned long CK_RV;
%types(CK_RV *);
