-- Schema version 19: owner of root replacement packages
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_ECUTM_RRP ADD COLUMN F_USER_ID VARCHAR(120)
    CONSTRAINT CONSTRAINT_R_ECUTM_RRP_FK_USER REFERENCES R_USER (F_ID);
