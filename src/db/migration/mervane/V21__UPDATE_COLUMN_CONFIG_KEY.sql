-- Schema version 21: new schedule of the expired-certificate clean-up
-- SQLite has no schemas: the database file itself is the schema MERVANE.
-- The runner applies this script in one transaction with foreign-key enforcement paused.

UPDATE R_CONFIGURATION SET F_CONFIG_VALUE = '0 0 0/4 ? * * *' WHERE F_CONFIG_KEY = 'DELETE_CERTS_SCHEDULE';
