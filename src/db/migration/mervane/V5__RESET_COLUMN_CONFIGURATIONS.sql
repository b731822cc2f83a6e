-- Schema version 5: certificate table layouts back to their defaults
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = 'default' WHERE F_CONFIG_KEY = 'CERT_TABLE_VISIBLE_COLUMNS';
UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = 'default' WHERE F_CONFIG_KEY = 'CERT_TABLE_COLUMN_ORDER';
