// The broker's CMPIArray objects.
#include "objects.h"

namespace testbroker {

namespace {

CMPIArray *arrayClone(const CMPIArray *ar, CMPIStatus *rc)
{
    State &st = ownerOf(ar);
    Lock lock(st.mutex);
    setRc(rc, CMPI_RC_OK);
    // The caller gets the address of the C handle embedded in the new object, from which self and
    // ownerOf later find their way back.
    return &st.cloneArray(*self<ArrayObj>(ar), true)->h.cmpi;
}

CMPICount arrayGetSize(const CMPIArray *ar, CMPIStatus *rc)
{
    Lock lock(ownerOf(ar).mutex);
    setRc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(self<ArrayObj>(ar)->elems.size());
}

CMPIType arrayGetSimpleType(const CMPIArray *ar, CMPIStatus *rc)
{
    // Read without the lock: the functions here do not change elemType.
    setRc(rc, CMPI_RC_OK);
    return self<ArrayObj>(ar)->elemType;
}

CMPIData arrayGetElementAt(const CMPIArray *ar, CMPICount index, CMPIStatus *rc)
{
    State &st = ownerOf(ar);
    return getData(st, Service::GetElementAt, rc, [&] {
        auto *a = self<ArrayObj>(ar);
        // With three elements, indexes 0 to 2 are valid and 3 gives this error with null data. The
        // index is unsigned, so no lower bound is needed.
        if (index >= a->elems.size()) {
            setRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
            return nullData();
        }
        setRc(rc, CMPI_RC_OK);
        return a->elems[index];
    });
}

CMPIStatus arraySetElementAt(CMPIArray *ar, CMPICount index, const CMPIValue *value, CMPIType type)
{
    State &st = ownerOf(ar);
    return act(st, Service::SetElementAt, [&] {
        auto *a = self<ArrayObj>(ar);
        if (index >= a->elems.size()) return CMPI_RC_ERR_NO_SUCH_PROPERTY;
        // A string array also takes plain C characters; otherwise the types must match exactly.
        bool chars = a->elemType == CMPI_string && (type == CMPI_chars || type == CMPI_charsptr);
        if (type != a->elemType && !chars) return CMPI_RC_ERR_TYPE_MISMATCH;
        CMPIData d;
        // Copied into a local first, so a failed copy leaves the old element untouched.
        if (CMPIrc rc = st.copyIn(value, type, &d); rc != CMPI_RC_OK) return rc;
        // A CMPI_chars value stored in a string array thus reads back as CMPI_string, in line with
        // elemType.
        d.type = a->elemType;
        a->elems[index] = d;
        return CMPI_RC_OK;
    });
}

}  // namespace

CMPIArrayFT *arrayFT()
{
    static CMPIArrayFT ft{CMPIVersion100,   releaseObject<CMPIArray>, arrayClone,
                          arrayGetSize,     arrayGetSimpleType,       arrayGetElementAt,
                          arraySetElementAt};
    return &ft;
}

}  // namespace testbroker
