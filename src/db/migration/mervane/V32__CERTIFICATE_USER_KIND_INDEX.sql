-- Schema version 32: the certificate table's pages hold one kind of certificate of one user. With
-- the kind in the user index, their ids and positions are read from the index alone instead of
-- from every row. It serves everything the plain user index did.

CREATE INDEX R_CERTIFICATE_USER_KIND_INDEX ON R_CERTIFICATE (F_USER_ID, DTYPE);
DROP INDEX R_CERTIFICATE_USER_INDEX;
