-- Schema version 7: status of certificates
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = 'default' WHERE F_CONFIG_KEY = 'CERT_TABLE_VISIBLE_COLUMNS';
UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = 'default' WHERE F_CONFIG_KEY = 'CERT_TABLE_COLUMN_ORDER';
ALTER TABLE R_CERTIFICATE ADD COLUMN F_STATUS VARCHAR(256);
UPDATE R_CERTIFICATE SET F_STATUS = '1' WHERE F_STATE = 'ISSUED';
UPDATE R_CERTIFICATE SET F_STATUS = '0' WHERE F_STATE = 'SIGNING_REQUEST';
