/*
 * Build-test fixture: the bundled cmpidt.h changed only where a 2.x broker's
 * header set differs in what this build sees: enum severities and trace
 * levels, more return codes and an eight-byte thread key on LP64.
 * Written for the tests; not a broker's file.
 */
#ifndef CMPIDT_H
#define CMPIDT_H

#ifdef __cplusplus
extern "C" {
#endif

#define CMPIVersion051 51
#define CMPIVersion060 60
#define CMPIVersion070 70
#define CMPIVersion080 80
#define CMPIVersion085 85
#define CMPIVersion086 86
#define CMPIVersion087 87
#define CMPIVersion090 90
#define CMPIVersion100 100

#ifndef CMPI_VERSION
/* A build may define this beforehand, but any value other than 100 stops the compilation just
   below. */
#define CMPI_VERSION 100
#endif
#if CMPI_VERSION != 100
#error "these headers describe CMPI 1.00 only"
#endif
/* Presence switches: test with #ifdef, they carry no number. */
#define CMPI_VER_100
#define CMPI_VER_90
#define CMPI_VER_87
#define CMPI_VER_86
#define CMPI_VER_85
#define CMPI_VER_80
#define CMPICurrentVersion CMPIVersion100

/* Scalar types. CMPIBoolean is one byte: never bool or int across the ABI. */
typedef unsigned char CMPIBoolean;
typedef unsigned short CMPIChar16;
typedef unsigned char CMPIUint8;
typedef unsigned short CMPIUint16;
typedef unsigned int CMPIUint32;
typedef unsigned long long CMPIUint64;
/* The sign is spelled out because plain char is unsigned on some platforms, where -1 would read as
   255. */
typedef signed char CMPISint8;
typedef short CMPISint16;
typedef signed int CMPISint32;
typedef long long CMPISint64;
typedef float CMPIReal32;
typedef double CMPIReal64;

/* Sixteen bits are enough for the codes below: the array flag is 8192, and the largest scalar
   code, CMPI_charsptr, is 6656. */
typedef unsigned short CMPIType;
/* Must be unsigned, since CMPI_badValue is 0x8000 and uses the top bit of the sixteen. */
typedef unsigned short CMPIValueState;
typedef unsigned int CMPICount;
typedef unsigned int CMPIFlags;

/* Encapsulated types and their function tables. */
typedef struct _CMPIBroker CMPIBroker;
/* From here on the structs are only declared, so code that includes nothing else can pass pointers
   to them but can't look inside or take their size. */
typedef struct _CMPIBrokerFT CMPIBrokerFT;
typedef struct _CMPIBrokerEncFT CMPIBrokerEncFT;
typedef struct _CMPIBrokerExtFT CMPIBrokerExtFT;
typedef struct _CMPIContext CMPIContext;
typedef struct _CMPIContextFT CMPIContextFT;
typedef struct _CMPIResult CMPIResult;
typedef struct _CMPIResultFT CMPIResultFT;
typedef struct _CMPIString CMPIString;
typedef struct _CMPIStringFT CMPIStringFT;
typedef struct _CMPIArray CMPIArray;
typedef struct _CMPIArrayFT CMPIArrayFT;
typedef struct _CMPIEnumeration CMPIEnumeration;
typedef struct _CMPIEnumerationFT CMPIEnumerationFT;
typedef struct _CMPIInstance CMPIInstance;
typedef struct _CMPIInstanceFT CMPIInstanceFT;
typedef struct _CMPIObjectPath CMPIObjectPath;
typedef struct _CMPIObjectPathFT CMPIObjectPathFT;
typedef struct _CMPIArgs CMPIArgs;
typedef struct _CMPIArgsFT CMPIArgsFT;
typedef struct _CMPIDateTime CMPIDateTime;
typedef struct _CMPIDateTimeFT CMPIDateTimeFT;
typedef struct _CMPISelectExp CMPISelectExp;
typedef struct _CMPISelectExpFT CMPISelectExpFT;
typedef struct _CMPISelectCond CMPISelectCond;
typedef struct _CMPISelectCondFT CMPISelectCondFT;
typedef struct _CMPISubCond CMPISubCond;
typedef struct _CMPISubCondFT CMPISubCondFT;
typedef struct _CMPIPredicate CMPIPredicate;
typedef struct _CMPIPredicateFT CMPIPredicateFT;

typedef struct _CMPIInstanceMI CMPIInstanceMI;
typedef struct _CMPIInstanceMIFT CMPIInstanceMIFT;
typedef struct _CMPIMethodMI CMPIMethodMI;
typedef struct _CMPIMethodMIFT CMPIMethodMIFT;
typedef struct _CMPIAssociationMI CMPIAssociationMI;
typedef struct _CMPIAssociationMIFT CMPIAssociationMIFT;
typedef struct _CMPIIndicationMI CMPIIndicationMI;
typedef struct _CMPIIndicationMIFT CMPIIndicationMIFT;
typedef struct _CMPIPropertyMI CMPIPropertyMI;
typedef struct _CMPIPropertyMIFT CMPIPropertyMIFT;

/* OS encapsulation types (Linux); an unsigned long thread key. */
typedef void *CMPI_THREAD_TYPE;
typedef void *CMPI_THREAD_RETURN;
typedef void *CMPI_MUTEX_TYPE;
typedef void *CMPI_COND_TYPE;
/* Declare keys with this type and not with int: a function that stores a key through a pointer
   writes the full width of unsigned long. */
typedef unsigned long int CMPI_THREAD_KEY_TYPE;
#define CMPI_THREAD_CDECL

/* Type codes. */
#define CMPI_null 0
/* A group bit, not a type of its own: it has the same value as CMPI_boolean, 2. CMPI_char16 is 3
   and contains it too, so masking with it finds both. */
#define CMPI_SIMPLE (2)
#define CMPI_boolean (2 + 0)
#define CMPI_char16 (2 + 1)
/* Gives 8, which is also CMPI_real32. CMPI_real64 is 12 and keeps the bit. */
#define CMPI_REAL ((2) << 2)
#define CMPI_real32 ((2 + 0) << 2)
#define CMPI_real64 ((2 + 1) << 2)
/* The unsigned codes run from 128 to 176 in steps of 16, in order of width: uint16 is 144 and
   uint32 is 160. */
#define CMPI_UINT ((8) << 4)
#define CMPI_uint8 ((8 + 0) << 4)
#define CMPI_uint16 ((8 + 1) << 4)
#define CMPI_uint32 ((8 + 2) << 4)
#define CMPI_uint64 ((8 + 3) << 4)
/* This is 192, that is 128 + 64, so the signed codes carry the CMPI_UINT bit as well. To tell the
   sign, compare the masked value with 192: sint32 is 224 and gives 192, while uint32 is 160 and
   gives 128. */
#define CMPI_SINT ((8 + 4) << 4)
#define CMPI_sint8 ((8 + 4) << 4)
#define CMPI_sint16 ((8 + 5) << 4)
#define CMPI_sint32 ((8 + 6) << 4)
#define CMPI_sint64 ((8 + 7) << 4)
/* Works out to 192, the same as CMPI_SINT. A non-zero mask result therefore means an integer of
   either sign. */
#define CMPI_INTEGER ((CMPI_UINT | CMPI_SINT))
/* The group bit is 4096, and the codes built on it run from 4096 to 6656, for example 5632 for
   CMPI_string. */
#define CMPI_ENC ((16) << 8)
#define CMPI_instance ((16 + 0) << 8)
#define CMPI_ref ((16 + 1) << 8)
#define CMPI_args ((16 + 2) << 8)
#define CMPI_class ((16 + 3) << 8)
#define CMPI_filter ((16 + 4) << 8)
#define CMPI_enumeration ((16 + 5) << 8)
#define CMPI_string ((16 + 6) << 8)
#define CMPI_chars ((16 + 7) << 8)
#define CMPI_dateTime ((16 + 8) << 8)
#define CMPI_ptr ((16 + 9) << 8)
#define CMPI_charsptr ((16 + 10) << 8)
/* Lies above the scalar codes, so it can be added to one and masked off again: CMPI_uint16A is
   8192 + 144 = 8336. A comparison with the scalar code fails for an array. */
#define CMPI_ARRAY ((1) << 13)
#define CMPI_SIMPLEA (CMPI_ARRAY | CMPI_SIMPLE)
#define CMPI_booleanA (CMPI_ARRAY | CMPI_boolean)
#define CMPI_char16A (CMPI_ARRAY | CMPI_char16)
#define CMPI_REALA (CMPI_ARRAY | CMPI_REAL)
#define CMPI_real32A (CMPI_ARRAY | CMPI_real32)
#define CMPI_real64A (CMPI_ARRAY | CMPI_real64)
#define CMPI_UINTA (CMPI_ARRAY | CMPI_UINT)
#define CMPI_uint8A (CMPI_ARRAY | CMPI_uint8)
#define CMPI_uint16A (CMPI_ARRAY | CMPI_uint16)
#define CMPI_uint32A (CMPI_ARRAY | CMPI_uint32)
#define CMPI_uint64A (CMPI_ARRAY | CMPI_uint64)
#define CMPI_SINTA (CMPI_ARRAY | CMPI_SINT)
#define CMPI_sint8A (CMPI_ARRAY | CMPI_sint8)
#define CMPI_sint16A (CMPI_ARRAY | CMPI_sint16)
#define CMPI_sint32A (CMPI_ARRAY | CMPI_sint32)
#define CMPI_sint64A (CMPI_ARRAY | CMPI_sint64)
#define CMPI_INTEGERA (CMPI_ARRAY | CMPI_INTEGER)
#define CMPI_ENCA (CMPI_ARRAY | CMPI_ENC)
#define CMPI_stringA (CMPI_ARRAY | CMPI_string)
#define CMPI_charsA (CMPI_ARRAY | CMPI_chars)
#define CMPI_dateTimeA (CMPI_ARRAY | CMPI_dateTime)
#define CMPI_instanceA (CMPI_ARRAY | CMPI_instance)
#define CMPI_refA (CMPI_ARRAY | CMPI_ref)
#define CMPI_charsptrA (CMPI_ARRAY | CMPI_charsptr)

#define CMPI_keyInteger (CMPI_sint64)
#define CMPI_keyString (CMPI_string)
#define CMPI_keyBoolean (CMPI_boolean)
#define CMPI_keyRef (CMPI_ref)

#define CMPI_charString (CMPI_string)
/* Adds the hint 240 to 5632, giving 5872. Code that compares a type with CMPI_string by equality
   won't recognise it. */
#define CMPI_integerString (CMPI_string | CMPI_sint64)
#define CMPI_realString (CMPI_string | CMPI_real64)
#define CMPI_numericString (CMPI_string | CMPI_sint64 | CMPI_real64)
#define CMPI_booleanString (CMPI_string | CMPI_boolean)
#define CMPI_dateTimeString (CMPI_string | CMPI_dateTime)
/* The OR of 0x1600 and 0x1300 is 0x1700, the same number as CMPI_chars, so one switch can't have a
   case for each. */
#define CMPI_classNameString (CMPI_string | CMPI_class)
/* Comes to 0x1e00, as does CMPI_dateTimeString, so the number alone can't tell these two apart. */
#define CMPI_nameString (CMPI_string | ((16 + 10) << 8))

#ifndef CMPI_NO_SYNONYM_SUPPORT
/* The short names match the extra members at the end of CMPIValue, so type code and member can be
   written in the same style. */
#define CMPI_Byte CMPI_sint8
#define CMPI_Short CMPI_sint16
#define CMPI_Int CMPI_sint32
#define CMPI_Long CMPI_sint64
#define CMPI_Float CMPI_real32
#define CMPI_Double CMPI_real64
#define CMPI_ByteA CMPI_sint8A
#define CMPI_ShortA CMPI_sint16A
#define CMPI_IntA CMPI_sint32A
#define CMPI_LongA CMPI_sint64A
#define CMPI_FloatA CMPI_real32A
#define CMPI_DoubleA CMPI_real64A
#endif

/* Value state bits of CMPIData.state. */
#define CMPI_goodValue (0)
/* The states are separate bits and can be combined: a key without a value has 256 + 512 = 768.
   Test a bit with a mask, because equality with CMPI_nullValue misses that case. CMPI_goodValue is
   zero and can't be found with a mask. */
#define CMPI_nullValue (1 << 8)
#define CMPI_keyValue (2 << 8)
#define CMPI_notFound (4 << 8)
#define CMPI_badValue (0x80 << 8)

typedef struct _CMPIValuePtr {
    void *ptr;
    /* Takes four bytes, and LP64 alignment pads the struct from 12 to 16. */
    CMPICount length;
} CMPIValuePtr;

/* dataPtr makes the union two pointers wide, and CMPIData three eightbytes
 * on LP64: that decides how every CMPIData-returning slot passes its result. */
typedef union _CMPIValue {
    /* The members share one storage and nothing here records which was written. CMPIData.type has
       to say which one to read, and the bytes beyond a narrow member are not defined by setting
       it. */
    CMPIUint64 uint64;
    CMPIUint32 uint32;
    CMPIUint16 uint16;
    CMPIUint8 uint8;
    CMPISint64 sint64;
    CMPISint32 sint32;
    CMPISint16 sint16;
    CMPISint8 sint8;
    CMPIReal64 real64;
    CMPIReal32 real32;
    CMPIBoolean boolean;
    CMPIChar16 char16;
    CMPIInstance *inst;
    CMPIObjectPath *ref;
    CMPIArgs *args;
    CMPISelectExp *filter;
    /* Capitalised because enum is a keyword in C and C++. */
    CMPIEnumeration *Enum;
    CMPIArray *array;
    CMPIString *string;
    char *chars;
    CMPIDateTime *dateTime;
    CMPIValuePtr dataPtr;
    /* These last six have the same types as the sized members above and overlay them, so writing
       Int and reading sint32 gives the same number. */
    CMPISint8 Byte;
    CMPISint16 Short;
    CMPISint32 Int;
    CMPISint64 Long;
    CMPIReal32 Float;
    CMPIReal64 Double;
} CMPIValue;

/* On LP64 the two 16-bit fields take 4 bytes, 4 more are padding, and the 16-byte union follows:
   24 in all. The x86-64 System V convention returns a struct of that size through a hidden
   pointer, so a change of size would break calls between separately built modules. */
typedef struct _CMPIData {
    CMPIType type;
    CMPIValueState state;
    CMPIValue value;
} CMPIData;

/* Names a function type, not a pointer, so a parameter or field is declared as CMPIAccessor *. */
typedef CMPIData CMPIAccessor(const char *propertyName, void *parm);

/* Return codes; an enum of four bytes. */
typedef enum _CMPIrc {
    CMPI_RC_OK = 0,
    CMPI_RC_ERR_FAILED = 1,
    CMPI_RC_ERR_ACCESS_DENIED = 2,
    CMPI_RC_ERR_INVALID_NAMESPACE = 3,
    CMPI_RC_ERR_INVALID_PARAMETER = 4,
    CMPI_RC_ERR_INVALID_CLASS = 5,
    CMPI_RC_ERR_NOT_FOUND = 6,
    CMPI_RC_ERR_NOT_SUPPORTED = 7,
    CMPI_RC_ERR_CLASS_HAS_CHILDREN = 8,
    CMPI_RC_ERR_CLASS_HAS_INSTANCES = 9,
    CMPI_RC_ERR_INVALID_SUPERCLASS = 10,
    CMPI_RC_ERR_ALREADY_EXISTS = 11,
    CMPI_RC_ERR_NO_SUCH_PROPERTY = 12,
    CMPI_RC_ERR_TYPE_MISMATCH = 13,
    CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
    CMPI_RC_ERR_INVALID_QUERY = 15,
    CMPI_RC_ERR_METHOD_NOT_AVAILABLE = 16,
    CMPI_RC_ERR_METHOD_NOT_FOUND = 17,
    /* The numbers jump from here, 18 to 27 and later 51 to 60, so a code can't index a table
       directly. */
    CMPI_RC_NO_MORE_ELEMENTS = 18,
    CMPI_RC_ERR_SERVER_LIMITS_EXCEEDED = 27,
    CMPI_RC_ERR_QUERY_FEATURE_NOT_SUPPORTED = 29,
    CMPI_RC_DO_NOT_UNLOAD = 50,
    CMPI_RC_NEVER_UNLOAD = 51,
    CMPI_RC_ERR_INVALID_HANDLE = 60,
    CMPI_RC_ERR_INVALID_DATA_TYPE = 61,
    CMPI_RC_ERR_NOT_IN_CODEPAGE = 62,
    CMPI_RC_ERROR_SYSTEM = 100,
    CMPI_RC_ERROR = 200
} CMPIrc;

/* In C++ an int doesn't convert to rc without a cast. On LP64 four bytes of padding follow it
   before the pointer. The message may be null even when rc reports an error, so check it before
   reading. */
typedef struct _CMPIStatus {
    CMPIrc rc;
    CMPIString *msg;
} CMPIStatus;

/* Severities of logMessage and levels of trace. */
typedef enum _CMPISeverity {
    /* The numbers don't rise or fall with gravity: info is 2 and lies between error and warning. A
       filter can't be a simple less-than test. */
    CMPI_SEV_ERROR = 1,
    CMPI_SEV_INFO = 2,
    CMPI_SEV_WARNING = 3,
    CMPI_DEV_DEBUG = 4
} CMPISeverity;

typedef enum _CMPILevel { CMPI_LEV_INFO = 1, CMPI_LEV_WARNING = 2, CMPI_LEV_VERBOSE = 3 } CMPILevel;

/* Invocation flag bits. */
#define CMPI_FLAG_LocalOnly 1
#define CMPI_FLAG_DeepInheritance 2
#define CMPI_FLAG_IncludeQualifiers 4
#define CMPI_FLAG_IncludeClassOrigin 8

/* Context entry names. */
#define CMPIInvocationFlags "CMPIInvocationFlags"
#define CMPIPrincipal "CMPIPrincipal"
#define CMPIInitNameSpace "CMPIInitNameSpace"
#define CMPIRole "CMPIRole"
#define CMPIAcceptLanguage "CMPIAcceptLanguage"
#define CMPIContentLanguage "CMPIContentLanguage"

/* Starts at 1, so a zeroed variable does not match any operator. */
typedef enum _CMPIPredOp {
    CMPI_PredOp_Equals = 1,
    CMPI_PredOp_NotEquals = 2,
    CMPI_PredOp_LessThan = 3,
    CMPI_PredOp_GreaterThanOrEquals = 4,
    CMPI_PredOp_GreaterThan = 5,
    CMPI_PredOp_LessThanOrEquals = 6,
    CMPI_PredOp_Isa = 7,
    CMPI_PredOp_NotIsa = 8,
    CMPI_PredOp_Like = 9,
    CMPI_PredOp_NotLike = 10
} CMPIPredOp;

/* Broker capability bits. */
#define CMPI_MB_BasicRead 0x00000001
/* The write mask contains the read bit: 3 is 2 + 1. Other masks build on each other too, as 0x31
   is 0x20 plus the query mask 0x11. Check that the masked value equals the whole mask: a broker
   with only 1 gives a non-zero result against 3 though it can't write. */
#define CMPI_MB_BasicWrite 0x00000003
#define CMPI_MB_InstanceManipulation 0x00000007
#define CMPI_MB_AssociationTraversal 0x00000009
#define CMPI_MB_QueryExecution 0x00000011
#define CMPI_MB_QueryNormalization 0x00000031
#define CMPI_MB_BasicQualifierSupport 0x00000047
/* Stands alone, without the read bit the masks above include. */
#define CMPI_MB_OSEncapsulationSupport 0x00000100

#ifdef __cplusplus
}
#endif

#endif /* CMPIDT_H */
