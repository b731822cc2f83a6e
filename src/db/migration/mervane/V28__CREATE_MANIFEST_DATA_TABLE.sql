-- Schema version 28: SecOC-IS manifest data of certificates
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

-- The table has no primary-key constraint; F_ID identifies a row.
CREATE TABLE MANIFEST_DATA (
    F_ID VARCHAR(36) NOT NULL,
    F_CERTIFICATE_ID VARCHAR(36),
    F_CREATE_TIMESTAMP TIMESTAMP,
    F_CREATE_USER VARCHAR(50),
    F_UPDATE_TIMESTAMP TIMESTAMP,
    F_UPDATE_USER VARCHAR(50),
    F_MANIFEST_HASH VARCHAR(255),
    F_MANIFEST_SIGNATURE VARCHAR(2048) NOT NULL,
    F_ECU_INSTANCE VARCHAR(50),
    CONSTRAINT MANIFEST_DATA_EN_FK FOREIGN KEY (F_CERTIFICATE_ID) REFERENCES R_CERTIFICATE (F_ID)
);
