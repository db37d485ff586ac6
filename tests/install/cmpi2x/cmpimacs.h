/*
 * CMPI 1.00 convenience macros. Strings are read through getCharPtr
 * (CMGetCharsPtr; CMGetCharPtr here calls it too), so the provider does not
 * depend on a broker keeping the text in hdl. Status stores check for a null
 * status pointer, which the 1.00 interface allows.
 */
#ifndef CMPIMACS_H
#define CMPIMACS_H

#include "cmpidt.h"
#include "cmpift.h"

/* Expands to a return from the enclosing function, so that function must itself return a
   CMPIStatus. The do/while (0) wrapper makes the expansion one statement: it can stand as an
   unbraced if branch before an else, and stat_ stays in its own block. */
#define CMReturn(rc)                     \
    do {                                 \
        CMPIStatus stat_ = {(rc), NULL}; \
        return stat_;                    \
    } while (0)
/* The string pointer goes into the status as given, with no copy made here, so it must stay valid
   after the function has returned. */
#define CMReturnWithString(rc, str)       \
    do {                                  \
        CMPIStatus stat_ = {(rc), (str)}; \
        return stat_;                     \
    } while (0)
/* With a null broker the code is still returned, only without text. The NULL passed to newString
   means a failure to make the message is not reported separately; msg simply holds whatever came
   back. The argument b appears several times, so it should have no side effects. */
#define CMReturnWithChars(b, rc, chars)                             \
    do {                                                            \
        CMPIStatus stat_ = {(rc), NULL};                            \
        if (b) stat_.msg = (b)->eft->newString((b), (chars), NULL); \
        return stat_;                                               \
    } while (0)

/* Clearing msg along with the code keeps an older message from being paired with the new rc. The
   st argument is evaluated three times, so an expression such as p++ must not be passed. */
#define CMSetStatus(st, rcp)  \
    do {                      \
        if (st) {             \
            (st)->rc = (rcp); \
            (st)->msg = NULL; \
        }                     \
    } while (0)
#define CMSetStatusWithString(st, rcp, string) \
    do {                                       \
        if (st) {                              \
            (st)->rc = (rcp);                  \
            (st)->msg = (string);              \
        }                                      \
    } while (0)
/* Two null cases are handled apart: a null st skips everything, including the creation of the
   string, while a null mb still stores the code and sets msg to NULL. */
#define CMSetStatusWithChars(mb, st, rcp, chars)                                 \
    do {                                                                         \
        if (st) {                                                                \
            (st)->rc = (rcp);                                                    \
            (st)->msg = (mb) ? (mb)->eft->newString((mb), (chars), NULL) : NULL; \
        }                                                                        \
    } while (0)

/* Besides a null pointer, this accepts an object whose first pointer-sized member is null. It may
   therefore be used only on structures that begin with a pointer. The || order matters, since the
   second test dereferences o. */
#define CMIsNullObject(o) ((o) == NULL || *((void **)(o)) == NULL)
/* Takes the CMPIData itself, not a pointer to it. The state is a set of bits, so the flag is
   masked out and not compared for equality, as others may be set beside it. */
#define CMIsNullValue(v) (((v).state & CMPI_nullValue) != 0)
#define CMIsKeyValue(v) (((v).state & CMPI_keyValue) != 0)
/* An array type is an element type with the CMPI_ARRAY bit added: CMPI_uint16A passes this test
   and CMPI_uint16 does not. */
#define CMIsArray(v) (((v).type & CMPI_ARRAY) != 0)

/* Works for any object type whose function table has a clone entry. A clone belongs to the caller
   and is given back with CMRelease. */
#define CMClone(o, rc) ((o)->ft->clone((o), (rc)))
#define CMRelease(o) ((o)->ft->release((o)))

/* Broker encapsulated services. */
#define CMNewInstance(b, op, rc) ((b)->eft->newInstance((b), (op), (rc)))
#define CMNewObjectPath(b, ns, cn, rc) ((b)->eft->newObjectPath((b), (ns), (cn), (rc)))
#define CMNewArgs(b, rc) ((b)->eft->newArgs((b), (rc)))
#define CMNewString(b, data, rc) ((b)->eft->newString((b), (data), (rc)))
#define CMNewArray(b, max, type, rc) ((b)->eft->newArray((b), (max), (type), (rc)))
#define CMNewDateTime(b, rc) ((b)->eft->newDateTime((b), (rc)))
#define CMNewDateTimeFromBinary(b, d, i, rc) ((b)->eft->newDateTimeFromBinary((b), (d), (i), (rc)))
#define CMNewDateTimeFromChars(b, d, rc) ((b)->eft->newDateTimeFromChars((b), (d), (rc)))
#define CMClassPathIsA(b, op, cn, rc) ((b)->eft->classPathIsA((b), (op), (cn), (rc)))
#define CMLogMessage(b, severity, id, text, string) \
    ((b)->eft->logMessage((b), (severity), (id), (text), (string)))
#define CMTraceMessage(b, level, component, text, string) \
    ((b)->eft->trace((b), (level), (component), (text), (string)))
/* The cast to void * lets one macro serve every object type, at the price of compile-time
   checking: a wrong pointer compiles here without complaint. */
#define CDToString(b, o, rc) ((b)->eft->toString((b), (void *)(o), (rc)))
#define CDIsOfType(b, o, t, rc) ((b)->eft->isOfType((b), (void *)(o), (t), (rc)))
#define CDGetType(b, o, rc) ((b)->eft->getType((b), (void *)(o), (rc)))

/* Reads a data member of the broker's function table; nothing is called and no status is produced. */
#define CBBrokerVersion(b) ((b)->bft->brokerVersion)
#define CBBrokerName(b) ((b)->bft->brokerName)

/* Strings. */
#define CMGetCharsPtr(st, rc) ((st)->ft->getCharPtr((st), (rc)))
/* Passes no status pointer, so a caller who must know why a read failed needs CMGetCharsPtr. */
#define CMGetCharPtr(st) ((st)->ft->getCharPtr((st), NULL))

/* Object paths. */
#define CMGetNameSpace(op, rc) ((op)->ft->getNameSpace((op), (rc)))
#define CMSetNameSpace(op, ns) ((op)->ft->setNameSpace((op), (ns)))
#define CMGetHostname(op, rc) ((op)->ft->getHostname((op), (rc)))
#define CMSetHostname(op, hn) ((op)->ft->setHostname((op), (hn)))
#define CMGetClassName(op, rc) ((op)->ft->getClassName((op), (rc)))
#define CMSetClassName(op, cn) ((op)->ft->setClassName((op), (cn)))
/* The cast accepts a pointer to any C type, so type has to describe what value really points to.
   For a CMPI_uint16 pass the address of a CMPIUint16; for CMPI_chars pass the char pointer itself. */
#define CMAddKey(op, name, value, type) \
    ((op)->ft->addKey((op), (name), (CMPIValue *)(value), (type)))
#define CMGetKey(op, name, rc) ((op)->ft->getKey((op), (name), (rc)))
#define CMGetKeyAt(op, index, name, rc) ((op)->ft->getKeyAt((op), (index), (name), (rc)))
#define CMGetKeyCount(op, rc) ((op)->ft->getKeyCount((op), (rc)))
#define CMObjectPathToString(op, rc) ((op)->ft->toString((op), (rc)))

/* Instances. */
#define CMSetProperty(inst, name, value, type) \
    ((inst)->ft->setProperty((inst), (name), (CMPIValue *)(value), (type)))
#define CMGetProperty(inst, name, rc) ((inst)->ft->getProperty((inst), (name), (rc)))
#define CMGetPropertyAt(inst, index, name, rc) \
    ((inst)->ft->getPropertyAt((inst), (index), (name), (rc)))
#define CMGetPropertyCount(inst, rc) ((inst)->ft->getPropertyCount((inst), (rc)))
#define CMGetObjectPath(inst, rc) ((inst)->ft->getObjectPath((inst), (rc)))
#define CMSetObjectPath(inst, op) ((inst)->ft->setObjectPath((inst), (op)))
#define CMSetPropertyFilter(inst, pl, k) ((inst)->ft->setPropertyFilter((inst), (pl), (k)))

/* Arrays. */
#define CMGetArrayCount(ar, rc) ((ar)->ft->getSize((ar), (rc)))
#define CMGetArrayType(ar, rc) ((ar)->ft->getSimpleType((ar), (rc)))
#define CMGetArrayElementAt(ar, n, rc) ((ar)->ft->getElementAt((ar), (n), (rc)))
/* Indexes start at 0, and the size was fixed when CMNewArray was given its max. */
#define CMSetArrayElementAt(ar, n, value, type) \
    ((ar)->ft->setElementAt((ar), (n), (CMPIValue *)(value), (type)))

/* Arguments. */
#define CMAddArg(as, name, value, type) \
    ((as)->ft->addArg((as), (name), (CMPIValue *)(value), (type)))
#define CMGetArg(as, name, rc) ((as)->ft->getArg((as), (name), (rc)))
#define CMGetArgAt(as, index, name, rc) ((as)->ft->getArgAt((as), (index), (name), (rc)))
#define CMGetArgCount(as, rc) ((as)->ft->getArgCount((as), (rc)))

/* Context. */
#define CMGetContextEntry(ctx, name, rc) ((ctx)->ft->getEntry((ctx), (name), (rc)))
#define CMGetContextEntryAt(ctx, index, name, rc) \
    ((ctx)->ft->getEntryAt((ctx), (index), (name), (rc)))
#define CMGetContextEntryCount(ctx, rc) ((ctx)->ft->getEntryCount((ctx), (rc)))
#define CMAddContextEntry(ctx, name, value, type) \
    ((ctx)->ft->addEntry((ctx), (name), (CMPIValue *)(value), (type)))

/* Results. */
#define CMReturnData(rslt, value, type) \
    ((rslt)->ft->returnData((rslt), (CMPIValue *)(value), (type)))
/* Hands an object to the result and, unlike CMReturn, does not leave the calling function. A
   provider calls it once for each object, then CMReturnDone, and still has to return a status. */
#define CMReturnInstance(rslt, inst) ((rslt)->ft->returnInstance((rslt), (inst)))
#define CMReturnObjectPath(rslt, ref) ((rslt)->ft->returnObjectPath((rslt), (ref)))
#define CMReturnDone(rslt) ((rslt)->ft->returnDone((rslt)))

/* Enumerations and date-times. */
#define CMGetNext(en, rc) ((en)->ft->getNext((en), (rc)))
/* Test this before each CMGetNext, which has no element to give once the enumeration is used up. */
#define CMHasNext(en, rc) ((en)->ft->hasNext((en), (rc)))
#define CMToArray(en, rc) ((en)->ft->toArray((en), (rc)))
#define CMGetBinaryFormat(dt, rc) ((dt)->ft->getBinaryFormat((dt), (rc)))
#define CMGetStringFormat(dt, rc) ((dt)->ft->getStringFormat((dt), (rc)))
#define CMIsInterval(dt, rc) ((dt)->ft->isInterval((dt), (rc)))

#define CMNoHook

#endif /* CMPIMACS_H */
