-- Schema version 36: the whole-store answers read a user's certificates oldest first. Without
-- an index in that order the engine sorts every row of the answer, all columns, in memory (the
-- temporary store never goes to disk unencrypted): 130 MB for 100,000 certificates. With this
-- index it reads the rows in the answer's order as it writes them. The creation time is indexed
-- as COALESCE(x, NULL), the same value, which only the whole-store reads order by: a lookup of
-- one user's certificate by its keys, in creation order too, would otherwise walk this index
-- over all the user's rows instead of the index of its keys.

CREATE INDEX R_CERTIFICATE_USER_CREATION_INDEX
    ON R_CERTIFICATE (F_USER_ID, COALESCE(F_CREATE_TIMESTAMP, NULL));
