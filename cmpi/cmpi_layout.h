/*
 * Compile-time checks of the CMPI 1.00 binary layout. A slot in the wrong
 * place crashes a real broker, so every table slot, every struct size and
 * every offset the interface fixes is asserted here. The checks are written
 * in terms of the pointer size and hold on 32-bit and 64-bit targets; on LP64
 * the absolute sizes of the published interface are checked as well.
 */
#ifndef CMPI_LAYOUT_H
#define CMPI_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
/* The message must be a string literal, so the macros below build theirs by stringizing names and
   joining adjacent literals. An assertion is a declaration that yields no code or data, so it can
   stand at file scope here. */
#define CMPI_LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#define CMPI_LAYOUT_ALIGNOF(T) alignof(T)
#else
/* C11 has keywords of its own for both checks, so a C source gets the same assertions without
   including assert.h or stdalign.h. */
#define CMPI_LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#define CMPI_LAYOUT_ALIGNOF(T) _Alignof(T)
#endif

/* The table slots are function pointers, and this takes them to be as wide as a data pointer. The
   result is a size_t, like that of offsetof, so both sides of each comparison are unsigned. */
#define CMPI_LAYOUT_PTR (sizeof(void *))
/* ftVersion (an int) is padded to one pointer before the first slot. */
#define CMPI_LAYOUT_ENC_BASE (CMPI_LAYOUT_PTR)
/* Two ints and a name pointer precede the first slot of broker and MI tables. */
#define CMPI_LAYOUT_MI_BASE (8 + CMPI_LAYOUT_PTR)
/* The two ints fill 8 bytes, so the name pointer after them is aligned without padding for either
   pointer size. Slot 0 therefore starts at byte 16 on LP64 and at byte 12 with four-byte pointers. */
#define CMPI_LAYOUT_BROKER_BASE (8 + CMPI_LAYOUT_PTR)

/* idx counts from zero, after the data members that base covers. For getInstance, slot 5 of
   CMPIBrokerFT, LP64 gives 16 + 5 * 8 = 56 and four-byte pointers give 12 + 5 * 4 = 32. Only the
   position is compared: a member with another signature but the same name and place still passes.
   idx must be a plain number, because the message prints it as written. */
#define CMPI_LAYOUT_SLOT(T, member, base, idx)                                \
    CMPI_LAYOUT_ASSERT(offsetof(T, member) == (base) + (idx)*CMPI_LAYOUT_PTR, \
                       #T "." #member " is not slot " #idx)
/* The slot checks can't notice a member added after the last one they name, but the size can.
   count is one more than the highest idx of the table, so adding a slot means changing both the
   count and the literal size in the LP64 line below it. */
#define CMPI_LAYOUT_TABLE(T, base, count)                             \
    CMPI_LAYOUT_ASSERT(sizeof(T) == (base) + (count)*CMPI_LAYOUT_PTR, \
                       #T " does not hold exactly " #count " slots")

#if defined(__LP64__) || defined(_LP64)
/* The conditions given here use literal byte counts, so they still fail if a base macro and the
   table drift together and the pointer-based checks keep agreeing. A condition may contain commas
   only inside parentheses, as in offsetof(CMPIData, value), or the preprocessor would see two
   arguments. */
#define CMPI_LAYOUT_LP64(cond) CMPI_LAYOUT_ASSERT(cond, "LP64 layout: " #cond)
#else
/* The condition is dropped, not evaluated, since its numbers hold for eight-byte pointers only. An
   assertion that is true remains, so the semicolon after each use still ends a declaration. */
#define CMPI_LAYOUT_LP64(cond) CMPI_LAYOUT_ASSERT(1, "")
#endif

/* Scalars. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIBoolean) == 1, "CMPIBoolean is one byte");
CMPI_LAYOUT_ASSERT(sizeof(CMPIChar16) == 2, "CMPIChar16 is two bytes");
/* Both signs are checked because they are separate typedefs, and one could be changed without the
   other. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIUint16) == 2 && sizeof(CMPISint16) == 2, "16-bit integers");
CMPI_LAYOUT_ASSERT(sizeof(CMPIUint32) == 4 && sizeof(CMPISint32) == 4, "32-bit integers");
CMPI_LAYOUT_ASSERT(sizeof(CMPIUint64) == 8 && sizeof(CMPISint64) == 8, "64-bit integers");
CMPI_LAYOUT_ASSERT(sizeof(CMPIReal32) == 4 && sizeof(CMPIReal64) == 8, "reals");
/* These two codes are the first members of CMPIData and together take four bytes, which is what
   puts state at offset 2 further down. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIType) == 2 && sizeof(CMPIValueState) == 2, "type and state codes");
CMPI_LAYOUT_ASSERT(sizeof(CMPICount) == 4 && sizeof(CMPIFlags) == 4, "counts and flags");
/* The width of an enum is the compiler's choice: an option such as -fshort-enums would shrink it
   to one byte. A broker built with the usual setting would then read bytes that were never
   written. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIrc) == 4, "CMPIrc is a four-byte enum");
CMPI_LAYOUT_ASSERT(sizeof(CMPIPredOp) == 4, "CMPIPredOp is a four-byte enum");
/* The brokers' own headers disagree on the thread key (four or eight bytes on
 * LP64) and the provider uses none, so only the bundled headers are held to
 * the four bytes of the brokers' Linux builds. */
#ifndef CMPI_LAYOUT_BROKER_HEADERS
CMPI_LAYOUT_ASSERT(sizeof(CMPI_THREAD_KEY_TYPE) == 4, "thread keys are four bytes in real brokers");
#endif

/* Type codes whose arithmetic is easy to get wrong. */
CMPI_LAYOUT_ASSERT(CMPI_boolean == 0x0002 && CMPI_char16 == 0x0003, "simple codes");
/* Both codes contain the bit 0x0008 and differ by 0x0004 alone, so a test for that one bit accepts
   either real type, while telling them apart takes a full comparison. */
CMPI_LAYOUT_ASSERT(CMPI_real32 == 0x0008 && CMPI_real64 == 0x000C, "real codes");
/* Each doubling of the width adds 0x0010: 8 bits is 0x0080, 16 bits 0x0090, 32 bits 0x00A0 and 64
   bits 0x00B0. */
CMPI_LAYOUT_ASSERT(CMPI_uint8 == 0x0080 && CMPI_uint16 == 0x0090 && CMPI_uint32 == 0x00A0 &&
                       CMPI_uint64 == 0x00B0,
                   "unsigned codes");
/* A signed code is its unsigned counterpart plus 0x0040, so CMPI_uint32 at 0x00A0 gives
   CMPI_sint32 at 0x00E0. CMPI_INTEGER has the same value as CMPI_sint8, so it works as a mask and
   not as a code to compare with: 0x00B0 & 0x00C0 is 0x0080, non-zero, whereas a real or boolean
   code gives 0. */
CMPI_LAYOUT_ASSERT(CMPI_sint8 == 0x00C0 && CMPI_sint16 == 0x00D0 && CMPI_sint32 == 0x00E0 &&
                       CMPI_sint64 == 0x00F0 && CMPI_INTEGER == 0x00C0,
                   "signed codes");
/* The codes rise in steps of 0x0100 from 0x1000 and leave the low byte clear.
   get_user_for_authentication compares the principal's type with CMPI_string and CMPI_chars. If
   either value differed from the broker's, a valid principal of that type would be refused. */
CMPI_LAYOUT_ASSERT(CMPI_instance == 0x1000 && CMPI_ref == 0x1100 && CMPI_args == 0x1200 &&
                       CMPI_class == 0x1300 && CMPI_filter == 0x1400 &&
                       CMPI_enumeration == 0x1500 && CMPI_string == 0x1600 &&
                       CMPI_chars == 0x1700 && CMPI_dateTime == 0x1800 && CMPI_ptr == 0x1900 &&
                       CMPI_charsptr == 0x1A00,
                   "encapsulated codes");
/* An array code is the element's code with the bit 0x2000 added: 0x0090 becomes 0x2090 and 0x1600
   becomes 0x3600. None of the element codes above uses that bit, so clearing it gives the element
   type back. */
CMPI_LAYOUT_ASSERT(CMPI_ARRAY == 0x2000 && CMPI_uint16A == 0x2090 && CMPI_stringA == 0x3600 &&
                       CMPI_instanceA == 0x3000 && CMPI_charsptrA == 0x3A00,
                   "array codes");
/* Several of these are CMPI_string with a simple code in the low byte: 0x1600 | 0x00F0 is 0x16F0,
   and 0x16F0 | 0x000C is 0x16FC. The values are not unique. CMPI_dateTimeString and
   CMPI_nameString are both 0x1E00, and CMPI_classNameString equals CMPI_chars, so a switch can't
   have a case for each. */
CMPI_LAYOUT_ASSERT(CMPI_integerString == 0x16F0 && CMPI_realString == 0x160C &&
                       CMPI_numericString == 0x16FC && CMPI_booleanString == 0x1602 &&
                       CMPI_dateTimeString == 0x1E00 && CMPI_classNameString == 0x1700 &&
                       CMPI_nameString == 0x1E00,
                   "predicate codes");
/* Each state is a single bit, so several can be set at once and must be tested with a mask.
   get_user_for_authentication tests for null and not found together, which is the mask 0x0500.
   Type codes use some of the same bits (CMPI_ref contains 0x0100), so a state must not be tested
   against the type field. */
CMPI_LAYOUT_ASSERT(CMPI_nullValue == 0x0100 && CMPI_keyValue == 0x0200 && CMPI_notFound == 0x0400 &&
                       CMPI_badValue == 0x8000,
                   "value states");

/* Values, data and status. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIValuePtr) == 2 * CMPI_LAYOUT_PTR, "CMPIValuePtr is two words");
/* The pointer comes first, which puts length at byte 8 on LP64 and at byte 4 with four-byte
   pointers. */
CMPI_LAYOUT_ASSERT(offsetof(CMPIValuePtr, length) == CMPI_LAYOUT_PTR, "CMPIValuePtr.length");
/* The pointer and length pair is the widest member on LP64, at 16 bytes. With four-byte pointers
   it takes 8, as much as a 64-bit integer or a double, so the formula holds there too. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIValue) == 2 * CMPI_LAYOUT_PTR, "CMPIValue holds dataPtr");
CMPI_LAYOUT_ASSERT(offsetof(CMPIData, type) == 0 && offsetof(CMPIData, state) == 2,
                   "CMPIData type and state");
/* The four bytes of type and state are rounded up to the alignment of the value, which doesn't
   always follow the pointer size. 32-bit x86 Linux aligns the value to 4 and has it at byte 4,
   while 32-bit ARM aligns 64-bit integers to 8 and has it at byte 8. That is why the alignment is
   used here and not CMPI_LAYOUT_PTR. */
CMPI_LAYOUT_ASSERT(offsetof(CMPIData, value) == CMPI_LAYOUT_ALIGNOF(CMPIValue), "CMPIData.value");
/* This comes to 8 + 16 = 24 on LP64, 4 + 8 = 12 on 32-bit x86 and 8 + 8 = 16 on 32-bit ARM.
   CMPIData is passed and returned by value, by getEntry for one, so a different size would also
   change how the call itself hands it over. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIData) == CMPI_LAYOUT_ALIGNOF(CMPIValue) + sizeof(CMPIValue),
                   "CMPIData size");
/* On LP64, four bytes of padding follow rc so that msg is aligned. Initializers such as
   {CMPI_RC_OK, nullptr} rely on this member order. */
CMPI_LAYOUT_ASSERT(offsetof(CMPIStatus, rc) == 0 && offsetof(CMPIStatus, msg) == CMPI_LAYOUT_PTR,
                   "CMPIStatus members");
/* CMPI functions return the status by value. At 16 bytes it still fits the two return registers of
   the x86-64 System V convention; a larger struct would be returned through a hidden pointer, and
   caller and callee would disagree on the arguments. */
CMPI_LAYOUT_ASSERT(sizeof(CMPIStatus) == 2 * CMPI_LAYOUT_PTR, "CMPIStatus size");
CMPI_LAYOUT_LP64(sizeof(CMPIValue) == 16);
CMPI_LAYOUT_LP64(sizeof(CMPIData) == 24);
CMPI_LAYOUT_LP64(offsetof(CMPIData, value) == 8);
CMPI_LAYOUT_LP64(sizeof(CMPIStatus) == 16);

/* Objects are {hdl, ft}; the broker has no mft in 1.00. */
#define CMPI_LAYOUT_OBJECT(T)                                                         \
    CMPI_LAYOUT_ASSERT(offsetof(T, hdl) == 0 && offsetof(T, ft) == CMPI_LAYOUT_PTR && \
                           sizeof(T) == 2 * CMPI_LAYOUT_PTR,                          \
                       #T " is {hdl, ft}")
/* A call through an object takes two loads that both depend on this layout. For getCharPtr on
   LP64, ft is read from byte 8 of the CMPIString, then slot 2 from byte 8 + 2 * 8 = 24 of the
   table. */
CMPI_LAYOUT_OBJECT(CMPIContext);
CMPI_LAYOUT_OBJECT(CMPIResult);
CMPI_LAYOUT_OBJECT(CMPIString);
CMPI_LAYOUT_OBJECT(CMPIArray);
CMPI_LAYOUT_OBJECT(CMPIEnumeration);
CMPI_LAYOUT_OBJECT(CMPIInstance);
CMPI_LAYOUT_OBJECT(CMPIObjectPath);
CMPI_LAYOUT_OBJECT(CMPIArgs);
CMPI_LAYOUT_OBJECT(CMPIDateTime);
CMPI_LAYOUT_OBJECT(CMPISelectExp);
CMPI_LAYOUT_OBJECT(CMPISelectCond);
CMPI_LAYOUT_OBJECT(CMPISubCond);
CMPI_LAYOUT_OBJECT(CMPIPredicate);
/* The MI objects have the same two words, but their tables start with two ints and a name, so
   their slots are counted from CMPI_LAYOUT_MI_BASE and not from CMPI_LAYOUT_ENC_BASE. */
CMPI_LAYOUT_OBJECT(CMPIInstanceMI);
CMPI_LAYOUT_OBJECT(CMPIMethodMI);
CMPI_LAYOUT_OBJECT(CMPIAssociationMI);
CMPI_LAYOUT_OBJECT(CMPIIndicationMI);
CMPI_LAYOUT_OBJECT(CMPIPropertyMI);
/* The broker has three tables where the other objects have one, so CMPI_LAYOUT_OBJECT can't be
   used for it. It takes 32 bytes on LP64. */
CMPI_LAYOUT_ASSERT(offsetof(CMPIBroker, hdl) == 0 && offsetof(CMPIBroker, bft) == CMPI_LAYOUT_PTR &&
                       offsetof(CMPIBroker, eft) == 2 * CMPI_LAYOUT_PTR &&
                       offsetof(CMPIBroker, xft) == 3 * CMPI_LAYOUT_PTR &&
                       sizeof(CMPIBroker) == 4 * CMPI_LAYOUT_PTR,
                   "CMPIBroker is {hdl, bft, eft, xft}");

/* Leading data members of the tables. */
CMPI_LAYOUT_ASSERT(offsetof(CMPIBrokerFT, brokerCapabilities) == 0 &&
                       offsetof(CMPIBrokerFT, brokerVersion) == 4 &&
                       offsetof(CMPIBrokerFT, brokerName) == 8,
                   "CMPIBrokerFT data members");
/* The name is at byte 8 for either pointer size because the ints before it fill exactly 8 bytes.
   One pointer further on is CMPI_LAYOUT_MI_BASE, where slot 0 begins. */
#define CMPI_LAYOUT_MI_HEAD(T)                                                                  \
    CMPI_LAYOUT_ASSERT(                                                                         \
        offsetof(T, ftVersion) == 0 && offsetof(T, miVersion) == 4 && offsetof(T, miName) == 8, \
        #T " data members")
CMPI_LAYOUT_MI_HEAD(CMPIInstanceMIFT);
CMPI_LAYOUT_MI_HEAD(CMPIMethodMIFT);
CMPI_LAYOUT_MI_HEAD(CMPIAssociationMIFT);
CMPI_LAYOUT_MI_HEAD(CMPIIndicationMIFT);
CMPI_LAYOUT_MI_HEAD(CMPIPropertyMIFT);

/* Every slot of every 1.00 table. */
CMPI_LAYOUT_TABLE(CMPIBrokerFT, CMPI_LAYOUT_BROKER_BASE, 18);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, prepareAttachThread, CMPI_LAYOUT_BROKER_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, attachThread, CMPI_LAYOUT_BROKER_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, detachThread, CMPI_LAYOUT_BROKER_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, deliverIndication, CMPI_LAYOUT_BROKER_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, enumerateInstanceNames, CMPI_LAYOUT_BROKER_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, getInstance, CMPI_LAYOUT_BROKER_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, createInstance, CMPI_LAYOUT_BROKER_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, modifyInstance, CMPI_LAYOUT_BROKER_BASE, 7);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, deleteInstance, CMPI_LAYOUT_BROKER_BASE, 8);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, execQuery, CMPI_LAYOUT_BROKER_BASE, 9);
/* enumerateInstances follows execQuery here, while in CMPIInstanceMIFT it is slot 2, right after
   enumerateInstanceNames. The two orders differ and must not be brought into line. */
CMPI_LAYOUT_SLOT(CMPIBrokerFT, enumerateInstances, CMPI_LAYOUT_BROKER_BASE, 10);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, associators, CMPI_LAYOUT_BROKER_BASE, 11);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, associatorNames, CMPI_LAYOUT_BROKER_BASE, 12);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, references, CMPI_LAYOUT_BROKER_BASE, 13);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, referenceNames, CMPI_LAYOUT_BROKER_BASE, 14);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, invokeMethod, CMPI_LAYOUT_BROKER_BASE, 15);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, setProperty, CMPI_LAYOUT_BROKER_BASE, 16);
CMPI_LAYOUT_SLOT(CMPIBrokerFT, getProperty, CMPI_LAYOUT_BROKER_BASE, 17);
/* 16 bytes of data members and 18 slots of 8 bytes: 16 + 144 = 160. */
CMPI_LAYOUT_LP64(sizeof(CMPIBrokerFT) == 160);

/* This table has ftVersion alone before its slots, hence the smaller base: 8 + 16 * 8 = 136 on
   LP64. */
CMPI_LAYOUT_TABLE(CMPIBrokerEncFT, CMPI_LAYOUT_ENC_BASE, 16);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newInstance, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newObjectPath, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newArgs, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newString, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newArray, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newDateTime, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newDateTimeFromBinary, CMPI_LAYOUT_ENC_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newDateTimeFromChars, CMPI_LAYOUT_ENC_BASE, 7);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, newSelectExp, CMPI_LAYOUT_ENC_BASE, 8);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, classPathIsA, CMPI_LAYOUT_ENC_BASE, 9);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, toString, CMPI_LAYOUT_ENC_BASE, 10);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, isOfType, CMPI_LAYOUT_ENC_BASE, 11);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, getType, CMPI_LAYOUT_ENC_BASE, 12);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, getMessage, CMPI_LAYOUT_ENC_BASE, 13);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, logMessage, CMPI_LAYOUT_ENC_BASE, 14);
CMPI_LAYOUT_SLOT(CMPIBrokerEncFT, trace, CMPI_LAYOUT_ENC_BASE, 15);
CMPI_LAYOUT_LP64(sizeof(CMPIBrokerEncFT) == 136);

CMPI_LAYOUT_TABLE(CMPIBrokerExtFT, CMPI_LAYOUT_ENC_BASE, 20);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, resolveFileName, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, newThread, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, joinThread, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, exitThread, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, cancelThread, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, threadSleep, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, threadOnce, CMPI_LAYOUT_ENC_BASE, 6);
/* A slot check can't show the width of the thread key, since a function pointer has the same size
   whatever it returns. The scalar check on CMPI_THREAD_KEY_TYPE covers that. */
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, createThreadKey, CMPI_LAYOUT_ENC_BASE, 7);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, destroyThreadKey, CMPI_LAYOUT_ENC_BASE, 8);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, getThreadSpecific, CMPI_LAYOUT_ENC_BASE, 9);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, setThreadSpecific, CMPI_LAYOUT_ENC_BASE, 10);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, newMutex, CMPI_LAYOUT_ENC_BASE, 11);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, destroyMutex, CMPI_LAYOUT_ENC_BASE, 12);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, lockMutex, CMPI_LAYOUT_ENC_BASE, 13);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, unlockMutex, CMPI_LAYOUT_ENC_BASE, 14);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, newCondition, CMPI_LAYOUT_ENC_BASE, 15);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, destroyCondition, CMPI_LAYOUT_ENC_BASE, 16);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, condWait, CMPI_LAYOUT_ENC_BASE, 17);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, timedCondWait, CMPI_LAYOUT_ENC_BASE, 18);
CMPI_LAYOUT_SLOT(CMPIBrokerExtFT, signalCondition, CMPI_LAYOUT_ENC_BASE, 19);
CMPI_LAYOUT_LP64(sizeof(CMPIBrokerExtFT) == 168);

CMPI_LAYOUT_TABLE(CMPIContextFT, CMPI_LAYOUT_ENC_BASE, 6);
/* release and clone are slots 0 and 1 in every table from here to CMPIPredicateFT, at bytes 8 and
   16 on LP64. */
CMPI_LAYOUT_SLOT(CMPIContextFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIContextFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
/* get_user_for_authentication fetches the principal through this slot, at byte 24 on LP64. */
CMPI_LAYOUT_SLOT(CMPIContextFT, getEntry, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIContextFT, getEntryAt, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIContextFT, getEntryCount, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIContextFT, addEntry, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_LP64(sizeof(CMPIContextFT) == 56);

CMPI_LAYOUT_TABLE(CMPIResultFT, CMPI_LAYOUT_ENC_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIResultFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIResultFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIResultFT, returnData, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIResultFT, returnInstance, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIResultFT, returnObjectPath, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIResultFT, returnDone, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_LP64(sizeof(CMPIResultFT) == 56);

CMPI_LAYOUT_TABLE(CMPIStringFT, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIStringFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIStringFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
/* The account lookup tests this pointer for null before calling it, which makes sense only if the
   slot is where the broker filled it in. */
CMPI_LAYOUT_SLOT(CMPIStringFT, getCharPtr, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_LP64(sizeof(CMPIStringFT) == 32);

CMPI_LAYOUT_TABLE(CMPIArrayFT, CMPI_LAYOUT_ENC_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIArrayFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIArrayFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIArrayFT, getSize, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIArrayFT, getSimpleType, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIArrayFT, getElementAt, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIArrayFT, setElementAt, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_LP64(sizeof(CMPIArrayFT) == 56);

CMPI_LAYOUT_TABLE(CMPIEnumerationFT, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIEnumerationFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIEnumerationFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
/* getNext comes before hasNext, the reverse of the order in which a loop calls them. */
CMPI_LAYOUT_SLOT(CMPIEnumerationFT, getNext, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIEnumerationFT, hasNext, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIEnumerationFT, toArray, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_LP64(sizeof(CMPIEnumerationFT) == 48);

CMPI_LAYOUT_TABLE(CMPIInstanceFT, CMPI_LAYOUT_ENC_BASE, 9);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, getProperty, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, getPropertyAt, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, getPropertyCount, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, setProperty, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, getObjectPath, CMPI_LAYOUT_ENC_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIInstanceFT, setPropertyFilter, CMPI_LAYOUT_ENC_BASE, 7);
/* setObjectPath is the last slot, apart from getObjectPath at 6. Moving it next to the getter
   would shift setPropertyFilter and break calls to both. */
CMPI_LAYOUT_SLOT(CMPIInstanceFT, setObjectPath, CMPI_LAYOUT_ENC_BASE, 8);
CMPI_LAYOUT_LP64(sizeof(CMPIInstanceFT) == 80);

CMPI_LAYOUT_TABLE(CMPIObjectPathFT, CMPI_LAYOUT_ENC_BASE, 19);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
/* Slots 2 to 7 are three pairs with the setter first, so setters have even numbers and getters odd
   ones. */
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, setNameSpace, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getNameSpace, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, setHostname, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getHostname, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, setClassName, CMPI_LAYOUT_ENC_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getClassName, CMPI_LAYOUT_ENC_BASE, 7);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, addKey, CMPI_LAYOUT_ENC_BASE, 8);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getKey, CMPI_LAYOUT_ENC_BASE, 9);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getKeyAt, CMPI_LAYOUT_ENC_BASE, 10);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getKeyCount, CMPI_LAYOUT_ENC_BASE, 11);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, setNameSpaceFromObjectPath, CMPI_LAYOUT_ENC_BASE, 12);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, setHostAndNameSpaceFromObjectPath, CMPI_LAYOUT_ENC_BASE, 13);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getClassQualifier, CMPI_LAYOUT_ENC_BASE, 14);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getPropertyQualifier, CMPI_LAYOUT_ENC_BASE, 15);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getMethodQualifier, CMPI_LAYOUT_ENC_BASE, 16);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, getParameterQualifier, CMPI_LAYOUT_ENC_BASE, 17);
CMPI_LAYOUT_SLOT(CMPIObjectPathFT, toString, CMPI_LAYOUT_ENC_BASE, 18);
/* The size equals that of CMPIBrokerFT by coincidence: 8 + 19 * 8 and 16 + 18 * 8 are both 160.
   The size alone therefore doesn't identify a table. */
CMPI_LAYOUT_LP64(sizeof(CMPIObjectPathFT) == 160);

CMPI_LAYOUT_TABLE(CMPIArgsFT, CMPI_LAYOUT_ENC_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIArgsFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIArgsFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
/* addArg comes before the getters, whereas CMPIContextFT has addEntry last, at slot 5. The order
   of one container can't be inferred from another. */
CMPI_LAYOUT_SLOT(CMPIArgsFT, addArg, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIArgsFT, getArg, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIArgsFT, getArgAt, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIArgsFT, getArgCount, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_LP64(sizeof(CMPIArgsFT) == 56);

CMPI_LAYOUT_TABLE(CMPIDateTimeFT, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIDateTimeFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIDateTimeFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIDateTimeFT, getBinaryFormat, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIDateTimeFT, getStringFormat, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIDateTimeFT, isInterval, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_LP64(sizeof(CMPIDateTimeFT) == 48);

CMPI_LAYOUT_TABLE(CMPISelectExpFT, CMPI_LAYOUT_ENC_BASE, 7);
CMPI_LAYOUT_SLOT(CMPISelectExpFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPISelectExpFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPISelectExpFT, evaluate, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPISelectExpFT, getString, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPISelectExpFT, getDOC, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPISelectExpFT, getCOD, CMPI_LAYOUT_ENC_BASE, 5);
/* The same name is slot 3 in CMPIPredicateFT, so the index belongs to the table and not to the
   function. */
CMPI_LAYOUT_SLOT(CMPISelectExpFT, evaluateUsingAccessor, CMPI_LAYOUT_ENC_BASE, 6);
CMPI_LAYOUT_LP64(sizeof(CMPISelectExpFT) == 64);

CMPI_LAYOUT_TABLE(CMPISelectCondFT, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPISelectCondFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPISelectCondFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPISelectCondFT, getCountAndType, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPISelectCondFT, getSubCondAt, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_LP64(sizeof(CMPISelectCondFT) == 40);

CMPI_LAYOUT_TABLE(CMPISubCondFT, CMPI_LAYOUT_ENC_BASE, 5);
CMPI_LAYOUT_SLOT(CMPISubCondFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPISubCondFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPISubCondFT, getCount, CMPI_LAYOUT_ENC_BASE, 2);
/* Here the lookup by position precedes the other one. In the context, instance, object path and
   args tables the At form comes second. */
CMPI_LAYOUT_SLOT(CMPISubCondFT, getPredicateAt, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_SLOT(CMPISubCondFT, getPredicate, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_LP64(sizeof(CMPISubCondFT) == 48);

CMPI_LAYOUT_TABLE(CMPIPredicateFT, CMPI_LAYOUT_ENC_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIPredicateFT, release, CMPI_LAYOUT_ENC_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIPredicateFT, clone, CMPI_LAYOUT_ENC_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIPredicateFT, getData, CMPI_LAYOUT_ENC_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIPredicateFT, evaluateUsingAccessor, CMPI_LAYOUT_ENC_BASE, 3);
CMPI_LAYOUT_LP64(sizeof(CMPIPredicateFT) == 40);

CMPI_LAYOUT_TABLE(CMPIInstanceMIFT, CMPI_LAYOUT_MI_BASE, 8);
/* cleanup is slot 0 in all five MI tables, at byte 16 on LP64. These tables have no release or
   clone. */
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, cleanup, CMPI_LAYOUT_MI_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, enumerateInstanceNames, CMPI_LAYOUT_MI_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, enumerateInstances, CMPI_LAYOUT_MI_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, getInstance, CMPI_LAYOUT_MI_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, createInstance, CMPI_LAYOUT_MI_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, modifyInstance, CMPI_LAYOUT_MI_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, deleteInstance, CMPI_LAYOUT_MI_BASE, 6);
CMPI_LAYOUT_SLOT(CMPIInstanceMIFT, execQuery, CMPI_LAYOUT_MI_BASE, 7);
/* 16 + 8 * 8 is 80, as is 8 + 9 * 8 for CMPIInstanceFT. With four-byte pointers the two differ, at
   44 and 40 bytes. */
CMPI_LAYOUT_LP64(sizeof(CMPIInstanceMIFT) == 80);

CMPI_LAYOUT_TABLE(CMPIMethodMIFT, CMPI_LAYOUT_MI_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIMethodMIFT, cleanup, CMPI_LAYOUT_MI_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIMethodMIFT, invokeMethod, CMPI_LAYOUT_MI_BASE, 1);
CMPI_LAYOUT_LP64(sizeof(CMPIMethodMIFT) == 32);

CMPI_LAYOUT_TABLE(CMPIAssociationMIFT, CMPI_LAYOUT_MI_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIAssociationMIFT, cleanup, CMPI_LAYOUT_MI_BASE, 0);
/* The four association calls keep the order they have in CMPIBrokerFT, where they are slots 11 to
   14. */
CMPI_LAYOUT_SLOT(CMPIAssociationMIFT, associators, CMPI_LAYOUT_MI_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIAssociationMIFT, associatorNames, CMPI_LAYOUT_MI_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIAssociationMIFT, references, CMPI_LAYOUT_MI_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIAssociationMIFT, referenceNames, CMPI_LAYOUT_MI_BASE, 4);
CMPI_LAYOUT_LP64(sizeof(CMPIAssociationMIFT) == 56);

CMPI_LAYOUT_TABLE(CMPIIndicationMIFT, CMPI_LAYOUT_MI_BASE, 7);
CMPI_LAYOUT_SLOT(CMPIIndicationMIFT, cleanup, CMPI_LAYOUT_MI_BASE, 0);
CMPI_LAYOUT_SLOT(CMPIIndicationMIFT, authorizeFilter, CMPI_LAYOUT_MI_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIIndicationMIFT, mustPoll, CMPI_LAYOUT_MI_BASE, 2);
CMPI_LAYOUT_SLOT(CMPIIndicationMIFT, activateFilter, CMPI_LAYOUT_MI_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIIndicationMIFT, deActivateFilter, CMPI_LAYOUT_MI_BASE, 4);
CMPI_LAYOUT_SLOT(CMPIIndicationMIFT, enableIndications, CMPI_LAYOUT_MI_BASE, 5);
CMPI_LAYOUT_SLOT(CMPIIndicationMIFT, disableIndications, CMPI_LAYOUT_MI_BASE, 6);
/* 16 + 7 * 8 = 72. */
CMPI_LAYOUT_LP64(sizeof(CMPIIndicationMIFT) == 72);

CMPI_LAYOUT_TABLE(CMPIPropertyMIFT, CMPI_LAYOUT_MI_BASE, 3);
CMPI_LAYOUT_SLOT(CMPIPropertyMIFT, cleanup, CMPI_LAYOUT_MI_BASE, 0);
/* The setter precedes the getter, as in slots 16 and 17 of CMPIBrokerFT. */
CMPI_LAYOUT_SLOT(CMPIPropertyMIFT, setProperty, CMPI_LAYOUT_MI_BASE, 1);
CMPI_LAYOUT_SLOT(CMPIPropertyMIFT, getProperty, CMPI_LAYOUT_MI_BASE, 2);
CMPI_LAYOUT_LP64(sizeof(CMPIPropertyMIFT) == 40);
#endif /* CMPI_LAYOUT_H */
