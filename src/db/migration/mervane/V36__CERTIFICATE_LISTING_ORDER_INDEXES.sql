-- Schema version 36: the whole-store answers read a user's certificates oldest first, and the
-- browser's table its ECU certificates by subject. Without an index in that order the engine
-- sorts every row of the answer, all columns, in memory (the temporary store never goes to
-- disk unencrypted): 130 MB for 100,000 certificates. With these indexes it reads the rows in
-- the answer's order as it writes them.

CREATE INDEX R_CERTIFICATE_USER_CREATION_INDEX ON R_CERTIFICATE (F_USER_ID, F_CREATE_TIMESTAMP);
CREATE INDEX R_CERTIFICATE_USER_TYPE_SUBJECT_INDEX
    ON R_CERTIFICATE (F_USER_ID, F_CERTIFICATE_TYPE, COALESCE(F_SUBJECT, ''), F_CREATE_TIMESTAMP);
