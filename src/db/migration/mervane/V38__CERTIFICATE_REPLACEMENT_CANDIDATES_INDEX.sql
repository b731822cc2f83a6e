-- Schema version 38: every certificate an import places asks for the stored certificates it may
-- replace: the owner's of the same type and subject that also agree in target ECU, target VIN
-- and user role. All diagnostic certificates of one user share the subject, so without this
-- index that lookup read every one of them, and the first update of a user with a thousand
-- permissions read a thousand certificates a thousand times. The index leads with the targets,
-- written as COALESCE(x, NULL) (the same value), which only that lookup names: no other query
-- can take it, so none changes its plan or the order of its rows.

CREATE INDEX R_CERTIFICATE_REPLACEMENT_INDEX
    ON R_CERTIFICATE (COALESCE(F_TARGET_ECU, NULL), COALESCE(F_TARGET_VIN, NULL),
                      COALESCE(F_USER_ROLE, NULL), F_USER_ID, F_CERTIFICATE_TYPE, F_SUBJECT);
