-- Schema version 39: an update stores each permission it receives after asking for the stored
-- one of the same enrollment id and user. Every permission of a user shares that user, so the
-- user index alone read all of them for each one, and the first update of a thousand
-- permissions read a thousand rows a thousand times. The index leads with the enrollment id,
-- written as COALESCE(x, NULL) (the same value), which only that lookup names: no other query
-- (the joins on the enrollment id among them) can take it, so none changes its plan or the
-- order of its rows.

CREATE INDEX PERMISSION_ENROLLMENT_INDEX ON PERMISSION (COALESCE(ENROLLMENT_ID, NULL), F_CREATE_USER);
