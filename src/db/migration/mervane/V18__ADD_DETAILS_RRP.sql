-- Schema version 18: EHR certificate, signature and holder of root replacement packages
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

ALTER TABLE R_ECUTM_RRP ADD COLUMN F_EHR_CERT VARCHAR(1000);
ALTER TABLE R_ECUTM_RRP ADD COLUMN F_RRP_SIGNATURE VARCHAR(250);
ALTER TABLE R_ECUTM_RRP ADD COLUMN F_PARENT_ID VARCHAR(120)
    CONSTRAINT CONSTRAINT_R_ECUTM_RRP_FK_PARENT REFERENCES R_CERTIFICATE (F_ID);
