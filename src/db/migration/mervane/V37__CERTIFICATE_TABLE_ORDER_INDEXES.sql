-- Schema version 37: the browser's certificate table reads a user's ECU certificates by subject
-- and the other certificates oldest first. Without an index in the first order the engine sorts
-- every ECU row, all columns, in memory; without one of the other rows alone it reads every row
-- of the user to find the few that are not ECU certificates. Both indexes are partial, on the
-- type written out as text: a query uses them only when it names that same condition, which only
-- the table's reads do, so no other query changes its plan or the order of its rows. The first
-- holds the columns the table's placing of ECU rows in folders reads, so that this read needs no
-- row of the table itself (the engine covers a query only with plain columns: the subject is held
-- once more beside its ordered form).

CREATE INDEX R_CERTIFICATE_TABLE_ECU_ORDER_INDEX
    ON R_CERTIFICATE (F_USER_ID, COALESCE(F_SUBJECT, ''), F_CREATE_TIMESTAMP, F_ID, R_CERTIFICATE_PARENT,
                      DTYPE, F_SUBJECT, F_CERTIFICATE_TYPE)
    WHERE F_CERTIFICATE_TYPE = 'ECU_CERTIFICATE';

CREATE INDEX R_CERTIFICATE_TABLE_OTHERS_ORDER_INDEX
    ON R_CERTIFICATE (F_USER_ID, COALESCE(F_CREATE_TIMESTAMP, NULL))
    WHERE F_CERTIFICATE_TYPE IS NULL OR F_CERTIFICATE_TYPE <> 'ECU_CERTIFICATE';
